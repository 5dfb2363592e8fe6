# Sourced by the scripts: one build folder, one Wine prefix inside it.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all,err+module}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine takes code page 936 from the locale of each of its processes; the shell keeps the user's own.
cp936() { LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$@"; }
