#!/usr/bin/env bash
# Opens the simulated host's main window on this desktop ($DISPLAY), for a person to try the two
# commands. The build's prefix draws nothing (null driver, for tests), so this runs in a copy of it
# that uses Wine's X11 driver. Arguments go to qelhost before the command, e.g. --market DIR.
#   BUILD_DIR=... docs/show.sh [--market DIR] [--home DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
: "${DISPLAY:?no desktop: set DISPLAY, or use docs/screenshot.sh under Xvfb}"
x11=$build/wineprefix-x11
if [ ! -f "$x11/.qel-x11" ]; then
    rm -rf "$x11"
    cp -a "$WINEPREFIX" "$x11"
    WINEPREFIX=$x11 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
    WINEPREFIX=$x11 wineserver -w
    touch "$x11/.qel-x11"
fi
winpath() { case "$1" in [A-Za-z]:*) printf '%s' "$1" ;; *) local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}" ;; esac; }
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --market) args+=("$1" "$(winpath "$2")"); shift 2 ;;
        --home) args+=("$1" "$(winpath "$2")\\"); shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
WINEPREFIX=$x11 exec wine "$build/win32/qelhost.exe" "${args[@]}" show
