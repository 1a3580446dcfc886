#!/bin/sh
# One picture test of a wrapped plug-in's VST 3 face: sidecar-host wraps a 32-bit VST 2 plug-in as
# a VST 3 module in a folder of the test's own, the 64-bit test host loads the module as a VST 3
# host does and shows its view in a window under Xvfb with Wine's X11 driver, sets the parameters
# given (the plug-in may then resize its editor, and the window follows) and photographs the
# window; the picture must hold the editor's known colours at known places and have its size.
#   vst3-face-picture-test.sh BUILD_DIR PLUGIN_DLL PICTURE.png [I=V ...] -- CHECK ...
#   (I=V: a parameter set with the view open; CHECK: "x,y=r,g,b" or "size=WxH")
set -eu
build="$1"
plugin="$2"
picture="$3"
shift 3
settings=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    settings="$settings --editor-set $1"
    shift
done
[ $# -gt 0 ] || { echo "no -- before the checks" >&2; exit 2; }
shift
. "$(dirname "$0")/picture-display.sh"

work="$(mktemp -d)"
cleanup="rm -rf $work"
start_display

towindows() { WINEPREFIX="$build/wineprefix" winepath -w "$1" 2>/dev/null; }
"$build/wine-run" "$build/win64/bin/sidecar-host.exe" wrap "$(towindows "$plugin")" --as vst3 \
    --out "$(towindows "$work/wrapped")"
module="$(ls -d "$work"/wrapped/*.vst3)"
[ -d "$module" ] || { echo "the wrap wrote no module folder" >&2; exit 1; }

rm -f "$picture"
# shellcheck disable=SC2086 # the settings are words of their own
run_on_display "$(towindows "$build/win64/bin/sidecar-testhost.exe")" "$(towindows "$module")" \
    --out "$(towindows "$work/run")" --blocks 4 --screenshot "$(towindows "$picture")" $settings
grep -E "^(editor|sizewindow|screenshot)" "$work/run/log.txt" || true
check_picture "$picture" "$@"
