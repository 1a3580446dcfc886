# Shared by the picture tests (sourced): an Xvfb display of the test's own, and the picture's checks.
# Every other test keeps the null graphics driver: a picture test runs its programs in a Wine
# desktop of its own whose driver is given on explorer's command line (/desktop=NAME,SIZE,x11),
# inside the shared Wine session, on an Xvfb display that it starts and stops itself.

# Starts Xvfb and sets $display to its number; stopped when the script exits (with $cleanup run too).
# Xvfb picks a free display number itself and writes it once it is ready: two tests (or two build
# trees) starting at once cannot take the same number.
start_display() {
    numberfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$numberfile"; ${cleanup:-true}' EXIT INT TERM
    tries=0
    while [ ! -s "$numberfile" ]; do
        kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
        tries=$((tries + 1))
        [ $tries -le 200 ] || { echo "Xvfb did not report its display" >&2; exit 1; }
        sleep 0.1
    done
    display="$(head -n 1 "$numberfile")"
}

# Runs a Windows program of the build in the test's own desktop on the display.
run_on_display() {
    DISPLAY=":$display" "$build/wine-run" explorer "/desktop=SidecarPictures$display,1024x768,x11" "$@"
}

# check_picture PICTURE CHECK...: each CHECK is "x,y=r,g,b" (the pixel's colour) or "size=WxH" (the
# picture's size). Exits 1 when the picture is missing; returns 1 when a check fails.
check_picture() {
    picture="$1"
    shift
    [ -f "$picture" ] || { echo "no picture was written" >&2; exit 1; }
    size="$(identify -format '%wx%h' "$picture")"
    echo "$size"
    failed=0
    for check in "$@"; do
        at="${check%%=*}"
        if [ "$at" = size ]; then
            want="${check#*=}"
            got="$size"
        else
            want="srgb(${check#*=})"
            x="${at%%,*}"
            y="${at#*,}"
            # ImageMagick answers a place outside the picture with its nearest edge pixel.
            if [ "$x" -lt "${size%%x*}" ] && [ "$y" -lt "${size#*x}" ]; then
                got="$(convert "$picture" -format "%[pixel:p{$at}]" info:)"
            else
                got="outside the picture"
            fi
        fi
        if [ "$got" = "$want" ]; then
            echo "ok   $at: $got"
        else
            echo "FAIL $at: $got, expected $want" >&2
            failed=1
        fi
    done
    return $failed
}
