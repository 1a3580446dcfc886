#!/bin/sh
# Installs the build into a scratch folder and checks what ships: exactly the programs a user
# copies to a Windows machine, each importing only DLLs that Windows itself provides (no
# compiler run-time beside them). A system DLL is one the build's Wine prefix has in its
# system folders.
#   check-installed-folder.sh BUILD_DIR FILE...      (FILE: every name that ships)
set -u
build="$1"
shift
expected="$*"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir" >/dev/null || { echo "cmake --install failed"; exit 1; }

failed=0
actual=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
wanted=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$wanted" ]; then
    echo "installed: $actual"
    echo "expected:  $wanted"
    failed=1
fi

system32="$build/wineprefix/drive_c/windows/system32"
syswow64="$build/wineprefix/drive_c/windows/syswow64"
for file in "$dir"/*; do
    format=$(x86_64-w64-mingw32-objdump -f "$file" | sed -n 's/.*file format //p')
    case "$format" in
    pei-i386) system="$syswow64" ;;
    pei-x86-64) system="$system32" ;;
    *) echo "$(basename "$file"): not a Windows program ($format)"; failed=1; continue ;;
    esac
    imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$imports" ] || { echo "$(basename "$file"): no imports found"; failed=1; }
    for dll in $imports; do
        if ! ls "$system" | grep -qix "$dll"; then
            echo "$(basename "$file") ($format) imports $dll, which Windows does not provide"
            failed=1
        fi
    done
done
[ $failed -eq 0 ] && echo "Installed folder: $actual; imports are system DLLs only"
exit $failed
