#!/usr/bin/env bash
# Soak of both commands (not part of scripts/test; minutes, as root, alone in this build's Wine prefix):
# SOAK_EXPORTS export runs (200) with Cancel, the close box and command 1 at random checks of the run;
# SOAK_BASEDATA command-2 runs (50) on a drive D: (a small tmpfs) that fills up, over a good previous
# ybdbase.dat that every failed run must leave byte for byte; SOAK_RESERVE runs (20) of both commands in
# a 2 GB host under --reserve-mb sizes just below the most it can reserve. Seeded by SOAK_SEED (1); a run
# longer than SOAK_TIMEOUT seconds (180) is killed and counted as a hang. Prints each finding with its
# command line, then the counts; exits 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
[ -x "$build/win32/qelhost.exe" ] && [ -f "$build/win32/QELDataExport.dll" ] || {
    echo "build the Win32 tree first (scripts/test)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "the soak mounts tmpfs drives: run it as root" >&2; exit 2; }
export BUILD_DIR="$build"
exec /usr/bin/python3 "$root/bench/soak.py"
