#!/bin/sh
# One picture test: sidecar-host shows a plug-in's editor under Xvfb with Wine's X11 driver and
# writes a screenshot; the picture must hold the editor's known colours at known places.
# Every other test keeps the null graphics driver: this one runs its programs in a Wine desktop
# of its own whose driver is given on explorer's command line (/desktop=NAME,SIZE,x11), inside
# the shared Wine session, on an Xvfb display that it starts and stops itself.
#   editor-picture-test.sh BUILD_DIR PLUGIN_DLL PICTURE.png "x,y=r,g,b" ...
set -eu
build="$1"
plugin="$2"
picture="$3"
shift 3

display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display="$n"
        break
    fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true' EXIT INT TERM
# The server is ready once its socket exists; a server that fails to start ends the wait.
tries=0
while [ ! -S "/tmp/.X11-unix/X$display" ]; do
    kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start on :$display" >&2; exit 1; }
    tries=$((tries + 1))
    [ $tries -le 200 ] || { echo "Xvfb did not open its socket on :$display" >&2; exit 1; }
    sleep 0.1
done

host="$(WINEPREFIX="$build/wineprefix" winepath -w "$build/win64/bin/sidecar-host.exe" 2>/dev/null)"
rm -f "$picture"
DISPLAY=":$display" "$build/wine-run" explorer "/desktop=SidecarPictures$display,1024x768,x11" \
    "$host" editor "$plugin" --screenshot "$picture"
[ -f "$picture" ] || { echo "no picture was written" >&2; exit 1; }
identify -format '%wx%h\n' "$picture"

failed=0
for check in "$@"; do
    at="${check%%=*}"
    want="srgb(${check#*=})"
    got="$(convert "$picture" -format "%[pixel:p{$at}]" info:)"
    if [ "$got" = "$want" ]; then
        echo "ok   $at: $got"
    else
        echo "FAIL $at: $got, expected $want" >&2
        failed=1
    fi
done
exit $failed
