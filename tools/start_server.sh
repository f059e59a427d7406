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
exec "$data/bin/zovu" -console "-D$data"
