"""The soak behind bench/soak.sh: many runs of both commands through scripts/qelhost, each interrupted,
starved of disk or starved of address space at a seeded random point, each judged on its own, and counts
at the end. A finding (crash, hang, leak, lost or broken file) is printed with its command line.

Drive D: belongs to the whole Wine prefix and the disk parts mount tmpfs: run it alone, as root."""
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import qeltest  # noqa: E402

BOARD = "内地股市\\沪深A股"
ARGS = "CLOSE,VOL,MA(5),"
DOCUMENTED_RC = (0, 1, 2, 3, 4)
# What Wine or the C++ runtime print when a process dies of an exception or calls abort.
CRASH_TEXT = re.compile(r"Unhandled exception|Unhandled page fault|wine: Unhandled|Backtrace:|"
                        r"terminate called|abnormal program termination|err:seh|stack overflow", re.I)


def env_int(name, default):
    return int(os.environ.get(name, default))


SEED = env_int("SOAK_SEED", 1)
N_EXPORTS = env_int("SOAK_EXPORTS", 200)
N_BASEDATA = env_int("SOAK_BASEDATA", 50)
N_RESERVE = env_int("SOAK_RESERVE", 20)
TIMEOUT = env_int("SOAK_TIMEOUT", 180)  # seconds a run may take before it counts as a hang
SECURITIES = env_int("SOAK_SECURITIES", 150)  # members of the export runs' board
RESERVE_SPAN = env_int("SOAK_RESERVE_SPAN", 24)  # MiB below the most the host can reserve (export runs)


class SoakRun:
    """One run of scripts/qelhost, judged against the documented exits; hangs are killed whole."""

    def __init__(self, part, argv, env):
        self.part, self.argv, self.env = part, argv, env
        full = dict(os.environ, BUILD_DIR=qeltest.BUILD, **env)
        started = time.monotonic()
        try:
            proc = qeltest.run_tree([qeltest.QELHOST] + argv, TIMEOUT, env=full)
            self.hung, self.rc = False, proc.returncode
            out, err = proc.stdout, proc.stderr
        except subprocess.TimeoutExpired as e:  # the session ended whole by run_tree
            self.hung, self.rc = True, None
            out, err = e.stdout or b"", e.stderr or b""
        self.seconds = time.monotonic() - started
        self.out = out.decode("utf-8", "replace")
        self.err = err.decode("utf-8", "replace")
        self.boxes = [tuple(l.split("\t", 1)) for l in self.err.splitlines() if "\t" in l]
        self.counts = qeltest.leak_counts(self)
        self.leaked = any(a != b for a, b in self.counts.values())
        # abort() in a MinGW program also exits 3: that is a crash unless the host's report shows a leak.
        self.crashed = (not self.hung and (self.rc not in DOCUMENTED_RC or bool(CRASH_TEXT.search(self.err))
                                           or (self.rc == 3 and not self.leaked)))
        self.problems = []  # what a judge found wrong beyond the exit

    def command_line(self):
        env = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in self.env.items() if k != "QEL_OPEN_LOG")
        return (env + " " if env else "") + " ".join(shlex.quote(a) for a in ["scripts/qelhost"] + self.argv)


class Tally:
    def __init__(self):
        self.runs = []
        self.findings = []

    def add(self, run):
        self.runs.append(run)
        if run.hung or run.crashed or run.leaked or run.problems:
            self.findings.append(run)
            what = ", ".join((["hang (killed after %d s)" % TIMEOUT] if run.hung else []) +
                             (["crash"] if run.crashed else []) + (["leak %s" % run.counts] if run.leaked else []) +
                             run.problems)
            print("FINDING [%s] rc %s: %s\n  %s\n  stderr: %s" % (
                run.part, run.rc, what, run.command_line(),
                "\n          ".join(run.err.splitlines()[-12:]) or "(none)"), flush=True)

    def summary(self, part):
        rs = [r for r in self.runs if r.part == part]
        return {
            "runs": len(rs),
            "successes": sum(r.rc == 0 and not r.problems for r in rs),
            "failures shown": sum(bool(r.boxes) for r in rs),
            "no file": sum(r.rc == 2 for r in rs),
            "crashes": sum(r.crashed for r in rs),
            "hangs": sum(r.hung for r in rs),
            "leaks": sum(r.leaked for r in rs),
            "other faults": sum(bool(r.problems) for r in rs),
        }


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mount_tmpfs(path, size):
    if not qeltest.mount_tmpfs(path, size):
        sys.exit("soak: cannot mount a tmpfs (needs root)")


umount = qeltest.umount


# ---- command 1: Cancel, the close box and command 1 at random checks of the run ----

def export_argv(work, period, market, extra=(), first="2024-09-06", last="2024-09-30", boards=BOARD):
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    return out, (["--market", market, "--home", os.path.join(work, "home")] + list(extra) +
                 ["export", "--period", period, "--from", first, "--to", last, "--boards", boards + ",",
                  "--args", ARGS, "--folder", out, "--type", ".csv"])


def export_result(out, log):
    files = os.listdir(out)
    data = read(os.path.join(out, files[0])) if len(files) == 1 else None
    opened = read(log).decode("utf-8").splitlines() if os.path.exists(log) else []
    return files, data, opened


def judge_file(run, files, data, clean, opened):
    """Every file a run leaves is the clean file or a prefix of it cut after a whole line."""
    if len(files) > 1:
        run.problems.append("%d files written" % len(files))
    if data is None:
        if opened:
            run.problems.append("no file, yet the shell was handed %s" % opened)
        return
    if not clean.startswith(data):
        run.problems.append("the file (%d bytes) is not a prefix of the clean file" % len(data))
    elif data and not data.endswith(b"\r\n"):
        run.problems.append("the file (%d bytes) ends inside a line" % len(data))
    if data != clean and opened:
        run.problems.append("a cut file (%d of %d bytes) was handed to the shell" % (len(data), len(clean)))


def check_cuts(clean, members, first_day, days):
    """cuts[c]: the bytes of the clean file when a press holds the run at check c. The range starts on a
    day when every member has bars: check g <= members follows the g-th member's rows of that day, check
    members + j the end of the range's j-th day."""
    rows = []  # (offset after the row, day of September, code)
    at = clean.index(b"\r\n") + 2
    while at < len(clean):
        end = clean.index(b"\r\n", at) + 2
        m = re.match(rb"2024-9-(\d+)[^,]*,[^,]*,[^,]*,([^,]*),", clean[at:end])
        rows.append((end, int(m.group(1)), m.group(2)))
        at = end
    header = clean.index(b"\r\n") + 2
    cuts = [header] * (members + days + 1)
    blocks = [end for k, (end, day, code) in enumerate(rows)
              if day == first_day and (k + 1 == len(rows) or rows[k + 1][2] != code or rows[k + 1][1] != day)]
    assert len(blocks) == members, "every member has rows on the range's first day"
    cuts[1:members + 1] = blocks
    for j in range(1, days + 1):
        through = [end for end, day, _ in rows if day <= first_day + j - 1]
        cuts[members + j] = through[-1] if through else header
    return cuts


def soak_exports(tally, rnd, root):
    market = qeltest.generated_market(os.path.join(root, "export-market"), 11, SECURITIES + 1, 30, 10, 240)
    # The run checks memory after each series it fetches (every member's, on its first day) and after each
    # day of the range: the last check is the members' count plus its 25 days.
    first_day, days = 6, 25
    last_check = SECURITIES + days
    periods = ["1分钟", "5分钟", "日线"]
    clean, cut = {}, {}
    for period in periods:
        work = qeltest.tmpdir("soak-export-clean")
        out, argv = export_argv(work, period, market)
        log = os.path.join(work, "opened.txt")
        run = SoakRun("export reference", argv, {"QEL_OPEN_LOG": log})
        files, data, opened = export_result(out, log)
        tally.add(run)
        qeltest.remove(work)
        if run.rc != 0 or data is None or len(opened) != 1:
            sys.exit("soak: the clean %s export failed: rc %s, files %s, the shell was handed %s\n%s" % (
                period, run.rc, files, opened, run.err))
        clean[period] = data
        cut[period] = check_cuts(data, SECURITIES, first_day, days)
    print("export: %d members, checks 1..%d; clean files %s" % (
        SECURITIES, last_check, ", ".join("%s %d bytes" % (p, len(d)) for p, d in clean.items())), flush=True)

    def moment():  # a check anywhere in the run, 0 (at once after OK) and past the end included
        r = rnd.random()
        if r < 0.08:
            return 0
        if r < 0.16:
            return last_check + rnd.randint(1, 5)
        if r < 0.22:
            return last_check
        return rnd.randint(1, last_check)

    shapes = dict.fromkeys(["cut by a press", "whole, stopped at the last check", "whole and opened", "no file",
                            "a stopped dialog replaced"], 0)
    for i in range(N_EXPORTS):
        period = rnd.choice(periods)
        kind = rnd.choice(["cancel", "close", "command1", "cancel+command1", "close+command1"])
        extra, press = [], None
        if kind.startswith(("cancel", "close")):
            press = moment()
            extra += ["--%s-at-check" % kind.split("+")[0], str(press)]
        if "command1" in kind:
            extra += ["--command1-at-check", str(moment() if kind == "command1" or rnd.random() < 0.5 else press)]
        work = qeltest.tmpdir("soak-export")
        out, argv = export_argv(work, period, market)
        argv[argv.index("export") + 1:argv.index("export") + 1] = extra
        log = os.path.join(work, "opened.txt")
        run = SoakRun("export", argv, {"QEL_OPEN_LOG": log})
        if not run.hung:
            files, data, opened = export_result(out, log)
            judge_file(run, files, data, clean[period], opened)
            if run.rc not in (0, 2) and not run.crashed and not run.leaked:
                run.problems.append("exit %d with nothing to fail" % run.rc)
            if press is not None and 0 < press <= last_check:
                if opened:
                    run.problems.append("pressed at check %d, yet the shell was handed the file" % press)
                # Held at that check until the press is under way: the file ends where that check is.
                want = cut[period][press]
                if data is not None and len(data) != want:
                    run.problems.append("pressed at check %d: %d bytes, not the %d written up to it" % (
                        press, len(data), want))
            if (press is None or press > last_check) and run.rc == 0 and (data != clean[period] or len(opened) != 1):
                run.problems.append("nothing stopped the run, yet the file is not the whole one opened once")
            shapes["no file" if data is None else "whole and opened" if opened else
                   "cut by a press" if data != clean[period] else "whole, stopped at the last check"] += 1
            shapes["a stopped dialog replaced"] += "the dialog replaced" in run.err
        tally.add(run)
        qeltest.remove(work)
        if (i + 1) % 25 == 0:
            print("export: %d of %d runs" % (i + 1, N_EXPORTS), flush=True)
    print("export: " + ", ".join("%s %d" % kv for kv in shapes.items()), flush=True)


# ---- command 2: a drive D: that fills up, a good previous file that must survive ----

def soak_basedata(tally, rnd, root):
    markets = [qeltest.generated_market(os.path.join(root, "base-market-%d" % k), 21 + k, n, bars)
               for k, (n, bars) in enumerate([(40, 1500), (60, 1200)])]
    ample = os.path.join(root, "drive-ample")
    os.makedirs(os.path.join(ample, "tarvene"))
    refs = []
    for m in markets:
        run = SoakRun("basedata reference", ["--market", m, "basedata"], {"QEL_DRIVE_D": ample})
        path = os.path.join(ample, "tarvene", "ybdbase.dat")
        tally.add(run)
        if run.rc != 0 or not os.path.exists(path):
            sys.exit("soak: the clean base data run failed: rc %s\n%s" % (run.rc, run.err))
        refs.append(read(path))
    biggest = max(len(r) for r in refs)
    size = (2 * biggest + 64 * 1024 + 4095) // 4096 * 4096  # room for the old file and a new one, barely
    drive = os.path.join(root, "drive-d")
    tarvene = os.path.join(drive, "tarvene")
    mount_tmpfs(tarvene, size)
    target, filler = os.path.join(tarvene, "ybdbase.dat"), os.path.join(tarvene, "filler")
    print("basedata: files of %s bytes, D: a tmpfs of %d bytes" % (" and ".join(str(len(r)) for r in refs), size),
          flush=True)
    survived = failed = 0
    try:
        with open(target, "wb") as f:
            f.write(refs[0])
        for i in range(N_BASEDATA):
            k = rnd.randrange(len(markets))
            previous = read(target)
            # Leave between none and twice the new file's size free: some runs fit, some do not.
            free_wanted = rnd.randint(0, 2 * len(refs[k]))
            if os.path.exists(filler):
                os.remove(filler)
            st = os.statvfs(tarvene)
            fill = max(0, st.f_bavail * st.f_frsize - free_wanted)
            with open(filler, "wb") as f:
                try:
                    f.write(bytes(fill))
                except OSError:
                    pass  # full already: as full as it gets
            run = SoakRun("basedata", ["--market", markets[k], "basedata"], {"QEL_DRIVE_D": drive})
            if not run.hung:
                now = read(target) if os.path.exists(target) else None
                left = sorted(set(os.listdir(tarvene)) - {"filler"})
                if left != ["ybdbase.dat"]:
                    run.problems.append("the folder holds %s" % left)
                if run.rc == 0:
                    if now != refs[k] or run.boxes:
                        run.problems.append("success, yet the file is not the new one")
                else:
                    failed += 1
                    if now == previous:
                        survived += 1
                    else:
                        run.problems.append("the previous file was lost: %s" % (
                            "gone" if now is None else "%d bytes now, %d before" % (len(now), len(previous))))
                    if run.rc != 1 or run.boxes != [("错误", "Fail to write file")]:
                        run.problems.append("failed without \"Fail to write file\": %s" % run.boxes)
            tally.add(run)
            if run.hung:
                break  # the drive may be held by the killed run
    finally:
        umount(tarvene)
    return survived, failed


# ---- both commands under --reserve-mb: address space used up at different points ----

def soak_reserve(tally, rnd, root):
    big = qeltest.generated_market(os.path.join(root, "reserve-market"), 7, 200, 500)
    probe = SoakRun("reserve probe", ["--no-large-address", "--reserve-mb", "4096", "--market", big, "info"], {})
    m = re.search(r"^qelhost: reserved (\d+) of 4096 MiB$", probe.err, re.M)
    tally.add(probe)
    if not m:
        sys.exit("soak: the reserve probe said nothing: rc %s\n%s" % (probe.rc, probe.err))
    most = int(m.group(1))
    drive = os.path.join(root, "drive-reserve")
    tarvene = os.path.join(drive, "tarvene")
    os.makedirs(tarvene)
    target = os.path.join(tarvene, "ybdbase.dat")

    def export(extra):
        work = qeltest.tmpdir("soak-reserve")
        out, argv = export_argv(work, "日线", big, ["--no-large-address"] + extra, "2023-01-01", "2024-12-31")
        log = os.path.join(work, "opened.txt")
        run = SoakRun("reserve export" if extra else "reserve reference", argv, {"QEL_OPEN_LOG": log})
        files, data, opened = export_result(out, log)
        qeltest.remove(work)
        return run, files, data, opened

    def basedata(extra):
        return SoakRun("reserve basedata" if extra else "reserve reference",
                   ["--no-large-address"] + extra + ["--market", big, "basedata"], {"QEL_DRIVE_D": drive})

    ref_run, _, clean, _ = export([])
    ref_base = basedata([])
    new_base = read(target) if os.path.exists(target) else None
    small = qeltest.generated_market(os.path.join(root, "reserve-small"), 8, 20, 300)
    ref_small = SoakRun("reserve reference", ["--market", small, "basedata"], {"QEL_DRIVE_D": drive})
    good_base = read(target) if os.path.exists(target) else None
    for run in (ref_run, ref_base, ref_small):
        tally.add(run)
    if ref_run.rc != 0 or ref_base.rc != 0 or ref_small.rc != 0 or new_base == good_base:
        sys.exit("soak: the clean runs under 2 GB failed")
    print("reserve: the 2 GB host reserves at most %d MiB; export sizes from %d to %d MiB" % (
        most, most - RESERVE_SPAN, most - 1), flush=True)
    # Sizes spread over the span, one per slot, so the export meets the failure at different points;
    # command 2 takes small blocks only, so its sizes go up to the most itself.
    n_export, n_base = (N_RESERVE + 1) // 2, N_RESERVE // 2

    def spread(slot, slots, low, high):
        a = low + slot * (high - low + 1) // slots
        b = low + (slot + 1) * (high - low + 1) // slots - 1
        return rnd.randint(a, max(a, b))

    table = []
    for i in range(N_RESERVE):
        if i % 2 == 0:
            mb = spread(i // 2, n_export, most - RESERVE_SPAN, most - 1)
        else:
            mb = spread(i // 2, n_base, most - 8, most)
        extra = ["--reserve-mb", str(mb)]
        if i % 2 == 0:
            run, files, data, opened = export(extra)
            if not run.hung:
                judge_file(run, files, data, clean, opened)
                if run.rc == 0 and data != clean:
                    run.problems.append("success, yet the file is not the whole one")
                if any(t.startswith("文件写入失败:[") for _, t in run.boxes) and opened:
                    run.problems.append("a failure shown, yet the shell was handed the file")
                if run.rc == 1 and data is not None and len(data) < len(clean) and not run.boxes:
                    run.problems.append("a cut file without a message")
            size = None if run.hung or data is None else len(data)
            shape = "whole file" if size == len(clean) else ("no file" if size is None else "%d of %d bytes" % (size, len(clean)))
        else:
            with open(target, "wb") as f:
                f.write(good_base)
            run = basedata(extra)
            now = read(target) if os.path.exists(target) else None
            if not run.hung:
                if run.rc == 0 and now != new_base:
                    run.problems.append("success, yet the file is not the new one")
                if run.rc != 0 and now != good_base:
                    run.problems.append("failed, and the previous file was lost (%s)" % (
                        "gone" if now is None else "%d bytes" % len(now)))
                if run.rc != 0 and run.boxes != [("错误", "Fail to write file")]:
                    run.problems.append("failed without \"Fail to write file\": %s" % run.boxes)
                if sorted(os.listdir(tarvene)) != ["ybdbase.dat"]:
                    run.problems.append("the folder holds %s" % sorted(os.listdir(tarvene)))
            shape = "new file" if now == new_base else ("previous kept" if now == good_base else "file broken")
        tally.add(run)
        table.append((mb, "export" if i % 2 == 0 else "basedata", run.rc, [t for _, t in run.boxes], shape))
    for mb, command, rc, boxes, shape in sorted(table, key=lambda t: (t[1] != "export", t[0])):
        print("  reserve %4d MiB %-8s rc %s %-16s %s" % (mb, command, rc, shape, "; ".join(boxes)), flush=True)


def main():
    rnd = random.Random(SEED)
    started = time.monotonic()
    root = qeltest.tmpdir("soak")
    tally = Tally()
    print("soak: seed %d, %d exports, %d base data runs, %d reserve runs, timeout %d s" % (
        SEED, N_EXPORTS, N_BASEDATA, N_RESERVE, TIMEOUT), flush=True)
    survived = failed = 0
    try:
        if N_EXPORTS:
            soak_exports(tally, random.Random(rnd.random()), root)
        if N_BASEDATA:
            survived, failed = soak_basedata(tally, random.Random(rnd.random()), root)
        if N_RESERVE:
            soak_reserve(tally, random.Random(rnd.random()), root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("\nsoak figures (seed %d, %.0f s):" % (SEED, time.monotonic() - started))
    keys = ["runs", "successes", "failures shown", "no file", "crashes", "hangs", "leaks", "other faults"]
    print("  %-18s" % "" + "".join("%15s" % k for k in keys))
    total = dict.fromkeys(keys, 0)
    for part in ("export", "basedata", "reserve export", "reserve basedata"):
        s = tally.summary(part)
        if s["runs"]:
            print("  %-18s" % part + "".join("%15d" % s[k] for k in keys))
            total = {k: total[k] + s[k] for k in keys}
    print("  %-18s" % "all" + "".join("%15d" % total[k] for k in keys))
    print("  (%d reference and probe runs besides, judged the same way)" % (len(tally.runs) - total["runs"]))
    if N_BASEDATA:
        print("  command 2 on a filling D: the previous file survived %d of %d failed runs%s" % (
            survived, failed, "" if survived == failed else "  <-- LOST"))
    print("  findings: %d" % len(tally.findings))
    return 1 if tally.findings else 0


if __name__ == "__main__":
    sys.exit(main())
