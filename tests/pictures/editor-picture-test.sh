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

# Xvfb picks a free display number itself and writes it once it is ready: two tests (or two
# build trees) starting at once cannot take the same number.
numberfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$numberfile"' EXIT INT TERM
tries=0
while [ ! -s "$numberfile" ]; do
    kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    tries=$((tries + 1))
    [ $tries -le 200 ] || { echo "Xvfb did not report its display" >&2; exit 1; }
    sleep 0.1
done
display="$(head -n 1 "$numberfile")"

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
