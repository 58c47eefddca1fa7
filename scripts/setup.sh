#!/bin/sh
# Installs what building and testing need on a fresh Debian machine (as root or with sudo).
set -eu
packages="cmake make g++ clang googletest libbenchmark-dev libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 util-linux tmux locales hyperfine time"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
