#!/bin/sh
# Installs everything the build and the tests need on Debian 12. Idempotent: returns quickly
# when everything is already there.
set -e
packages="cmake make wine wine32:i386 wine64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 xvfb xauth
          juce-modules-source libz-mingw-w64-dev googletest clang-format clang libclang-rt-14-dev imagemagick"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
updated=""
apt_update() {
    [ -n "$updated" ] && return 0
    $sudo apt-get update -qq
    updated=1
}

missing=""
dpkg --print-foreign-architectures | grep -qx i386 || missing="i386"
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing prerequisites:$missing"
    $sudo dpkg --add-architecture i386
    apt_update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $packages >/dev/null
fi

# Some virtual machines run no 32-bit x86 code natively (the kernel refuses i386 ELF files with
# "Exec format error"). There the 32-bit half of Wine runs under qemu's user-mode emulator,
# registered for i386 ELF files. qemu 7.2 mishandles MAP_FIXED_NOREPLACE, which Wine needs,
# so the emulator comes from bookworm-backports.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || true)
    if [ -z "$version" ] || dpkg --compare-versions "$version" lt 1:8.1; then
        echo "Installing the i386 user-mode emulator (this machine runs no 32-bit code natively)"
        if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
            echo "deb http://deb.debian.org/debian bookworm-backports main" |
                $sudo tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
            updated=""
        fi
        apt_update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
            -t bookworm-backports qemu-user-static >/dev/null
    fi
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
    [ -e $binfmt/qemu-i386 ] && echo -1 | $sudo tee $binfmt/qemu-i386 >/dev/null
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' |
        $sudo tee $binfmt/register >/dev/null
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "32-bit programs still cannot run" >&2; exit 1; }
fi
