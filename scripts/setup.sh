#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, if it is missing (needs root
# for apt-get), and prepares the Wine prefix. Safe to run again.
set -euo pipefail

packages=(cmake make g++ procps googletest libgtest-dev libbenchmark-dev valgrind g++-mingw-w64-x86-64 wine wine64)
# The fuzz targets need clang 16 and its libFuzzer runtime.
[ -n "${QUORVEL_FUZZ:-}" ] && packages+=(clang-16 libclang-rt-16-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: installing packages needs root; run this script with sudo" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

export WINEDEBUG=-all
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  echo "setup: creating the Wine prefix"
  wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver -w || true
fi
