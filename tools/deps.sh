#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(g++ cmake ninja-build python3 pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev libpcre3-dev libmd-dev libgmp-dev libboost-dev bison ccache clang libclang-rt-14-dev
      libsqlite3-dev libcrypt-dev lld gdb valgrind python3-jieba)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
