#!/usr/bin/env python3
"""Where a Wine process's time goes: the samples of a `perf record` by function, with the functions of
our PE files (which perf cannot read) named from their symbol tables.

    perf record -F 2000 -e cpu-clock -o /tmp/perf.data -- scripts/qelhost --preload --time export ...
    tools/pe_profile.py /tmp/perf.data --threads                      # samples per thread
    tools/pe_profile.py /tmp/perf.data --tid 8492 build/win32/qelhost.exe build/win32/QELDataExport.dll

Wine maps a PE image where perf sees no file (its samples show as "perf-PID.map"); the exe and the DLL
load at their image bases, so their `nm` addresses are the sampled ones. Wine's own DLLs carry no
symbols: their samples are named by the DLL alone.
"""
import argparse
import bisect
import collections
import subprocess


def pe_symbols(path):
    """(addresses, names) of the functions in a PE file, ascending."""
    out = subprocess.run(["i686-w64-mingw32-nm", "-C", "--numeric-sort", path], capture_output=True, text=True,
                         check=True).stdout
    rows = []
    for line in out.splitlines():
        address, kind, name = (line.split(" ", 2) + ["", ""])[:3]
        if address and kind in "tTwW":
            rows.append((int(address, 16), name))
    return [a for a, _ in rows], [n for _, n in rows]


def samples(data):
    """(tid, ip, symbol, dso) per sample."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "tid,ip,sym,dso"], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 3:
            yield f[0], int(f[1], 16), " ".join(f[2:-1]), f[-1].strip("()").rsplit("/", 1)[-1]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("data")
    p.add_argument("pe", nargs="*", help="exe and DLL files loaded at their image base")
    p.add_argument("--tid", help="only this thread's samples")
    p.add_argument("--threads", action="store_true", help="samples per thread, busiest first")
    p.add_argument("--top", type=int, default=30)
    a = p.parse_intermixed_args()
    if a.threads:
        for tid, n in collections.Counter(s[0] for s in samples(a.data)).most_common(a.top):
            print(f"{n:7d}  thread {tid}")
        return
    tables = [(path.rsplit("/", 1)[-1], *pe_symbols(path)) for path in a.pe]
    counts, total = collections.Counter(), 0
    for tid, ip, sym, dso in samples(a.data):
        if a.tid and tid != a.tid:
            continue
        total += 1
        name = f"{dso} {sym}" if sym and sym != "[unknown]" else dso
        if dso.startswith("perf-"):
            name = f"unnamed 0x{ip:x}"
            for module, addresses, names in tables:
                k = bisect.bisect_right(addresses, ip) - 1
                if k >= 0 and (k + 1 < len(addresses) or ip - addresses[k] < 0x10000):
                    name = f"{module} {names[k]}"
                    break
        counts[name] += 1
    print(f"{total} samples")
    for name, n in counts.most_common(a.top):
        print(f"{n:7d} {100.0 * n / max(total, 1):5.1f}%  {name[:140]}")


if __name__ == "__main__":
    main()
