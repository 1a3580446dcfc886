#!/bin/sh
# One picture test: sidecar-host shows a plug-in's editor under Xvfb with Wine's X11 driver and
# writes a screenshot; the picture must hold the editor's known colours at known places.
#   editor-picture-test.sh BUILD_DIR PLUGIN_DLL PICTURE.png CHECK ...   (CHECK: "x,y=r,g,b" or "size=WxH")
set -eu
build="$1"
plugin="$2"
picture="$3"
shift 3
. "$(dirname "$0")/picture-display.sh"
start_display

host="$(WINEPREFIX="$build/wineprefix" winepath -w "$build/win64/bin/sidecar-host.exe" 2>/dev/null)"
rm -f "$picture"
run_on_display "$host" editor "$plugin" --screenshot "$picture"
check_picture "$picture" "$@"
