#!/bin/sh
# Installs everything the build and the tests need on Debian 12. Idempotent: returns at once
# when every package is already there.
set -e
packages="cmake make wine wine32:i386 wine64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 xvfb xauth
          juce-modules-source libz-mingw-w64-dev googletest"

missing=""
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    missing="i386"
fi
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing prerequisites:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo dpkg --add-architecture i386
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $packages >/dev/null
