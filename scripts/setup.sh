#!/bin/sh
# Installs what building and testing need on a fresh Debian machine (as root or with sudo).
set -eu
packages="cmake make g++ clang googletest libbenchmark-dev libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 util-linux tmux locales hyperfine time
  git python3 faketime osslsigncode openssl icoutils strace"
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
# The Wine code page tests start Wine in a Chinese and a French locale, which glibc only knows
# once generated.
for lang in zh_CN fr_FR; do
  if ! locale -a 2>/dev/null | grep -qix "$lang\.utf-\{0,1\}8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo sed -i "s/^# *\($lang\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "$lang\.UTF-8 UTF-8" /etc/locale.gen || echo "$lang.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
done
