#!/usr/bin/env bash
# Runs the built server in the foreground on the database in a data folder,
# laid out the way the program expects:
#   <data>/bin/zovu         the program, started by its full path
#   <data>/SETUP/zovu.ini   the configuration, beside the program's folder
#   <data>/ZHOME, ZVLOG...  the database and its logs (working directory)
# Usage: tools/start_server.sh <build dir> <data folder>
set -euo pipefail
build=$1
data=$2
mkdir -p "$data/bin" "$data/SETUP"
data=$(cd "$data" && pwd)
# A running server keeps its program file: the new one replaces it by rename.
cp "$build/src/zovu" "$data/bin/.zovu.new"
mv -f "$data/bin/.zovu.new" "$data/bin/zovu"
echo "data folder: $data (stop the server with Ctrl-C)"
# The port the server will listen at: the setting port, else its default.
port=$(sed -n 's/^[[:space:]]*[Pp][Oo][Rr][Tt][[:space:]]*=[[:space:]]*\([0-9][0-9]*\).*/\1/p' \
       "$data/SETUP/zovu.ini" 2>/dev/null | tail -n 1)
port=${port:-5138}
echo "port: $port; connect with: $build/tools/zvsql -P $port -u ADMIN"
echo "  (the password is asked for, or taken from ZVPASSWORD; add --cipher to encipher the session,"
echo "   without it the password crosses the network in clear)"
exec "$data/bin/zovu" -console "-D$data"
