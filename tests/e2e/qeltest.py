"""Shared helpers for the end-to-end tests: small market folders and runs of scripts/qelhost."""
import atexit
import contextlib
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD_DIR") or os.path.join(REPO, "build")
WIN32 = os.environ.get("QEL_WIN32_DIR") or os.path.join(BUILD, "win32")  # the Win32 tree under test
QELHOST = os.path.join(REPO, "scripts", "qelhost")


_made = []


@atexit.register
def _remove_made():
    # A run's files reach hundreds of MB; QEL_KEEP_TMP=1 keeps them to look at.
    if os.environ.get("QEL_KEEP_TMP") != "1":
        for path in _made:
            shutil.rmtree(path, ignore_errors=True)


def tmpdir(name):
    """A fresh empty folder under the build folder (never the real home or trash), removed when the
    test process ends."""
    path = os.path.join(BUILD, "tmp", "%s-%s" % (name, uuid.uuid4().hex[:8]))
    os.makedirs(path)
    _made.append(path)
    return path


def _csv_field(text):
    text = str(text)
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _num(v):
    return repr(v) if isinstance(v, float) else str(v)


class Market:
    """Builds a market folder in the host's format; write() returns the folder."""

    def __init__(self, folder):
        self.folder = folder
        self._goods, self._boards, self._groups = [], [], []
        self._day, self._min1 = {}, {}

    def goods(self, full_code, name, is_index=0):
        self._goods.append((full_code, name, is_index))
        return self

    def board(self, path, codes):
        self._boards.append((path, list(codes)))
        return self

    def group(self, name, prefixes):
        self._groups.append((name, list(prefixes)))
        return self

    def day(self, code, rows):
        self._day.setdefault(code, []).extend(rows)
        return self

    def min1(self, code, rows):
        self._min1.setdefault(code, []).extend(rows)
        return self

    def write(self):
        os.makedirs(self.folder, exist_ok=True)

        def put(name, header, lines):
            path = os.path.join(self.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(header + "\n")
                for line in lines:
                    f.write(line + "\n")

        put("goods.csv", "full_code,name,is_index",
            ["%s,%s,%d" % (c, _csv_field(n), i) for c, n, i in self._goods])
        lines = []
        for path, codes in self._boards:
            lines += ["%s,%s" % (_csv_field(path), c) for c in codes] or ["%s," % _csv_field(path)]
        put("boards.csv", "board,full_code", lines)
        if self._groups:
            put("groups.csv", "group,markets", ["%s,%s" % (_csv_field(n), " ".join(p)) for n, p in self._groups])
        for code, rows in self._day.items():
            put("day/%s.csv" % code, "date,open,high,low,close,volume,amount",
                [",".join(_num(v) for v in r) for r in rows])
        for code, rows in self._min1.items():
            put("min1/%s.csv" % code, "date,time,open,high,low,close,volume,amount",
                [",".join(_num(v) for v in r) for r in rows])
        return self.folder


# What a crash leaves on stderr: qelhost's own filter, or Wine's report for any other program.
CRASH_LINE = re.compile(r"^(qelhost: crash: .*|wine: Unhandled .*)$", re.M)


def run_tree(argv, timeout, **kwargs):
    """subprocess.run in a session of its own: on a timeout the whole session goes (the wrapper,
    the Wine program and anything it started), the wrapper first asked to end so that it can take
    its private prefix and wineserver with it. A crash found on stderr is printed at once, so the
    test's output names it whatever the test asserts."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    with subprocess.Popen(argv, start_new_session=True, **kwargs) as proc:
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(proc)
            raise
        except BaseException:
            end_session(proc)
            raise
    text = err if isinstance(err, str) else (err or b"").decode("utf-8", "replace")
    for m in CRASH_LINE.finditer(text):
        line = m.group(1)
        print(line if line.startswith("qelhost:") else "%s: %s" % (os.path.basename(argv[-1] if len(argv) > 1 else argv[0]), line),
              file=sys.stderr, flush=True)
    return subprocess.CompletedProcess(argv, proc.returncode, out, err)


def end_session(proc):
    """Ends everything in the session of proc (started with start_new_session=True)."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.communicate(timeout=wait)
        except subprocess.TimeoutExpired:
            continue
        try:  # the wrapper may be gone while what it started is not
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return


def kill_at(test, argv, env, written):
    """Starts argv in a session of its own and kills the whole session (the wrapper, wine and the host's
    process) at a moment: once written() holds, or a little after the start when written is None. The
    run must not have ended by itself before its moment."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 120
    while written is not None and proc.poll() is None and time.monotonic() < deadline and not written():
        time.sleep(0.005)
    if written is None:
        time.sleep(0.3)
    test.assertIsNone(proc.poll(), "the run ended before its moment")
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    time.sleep(0.5)  # what the killed processes held is let go


class HostRun:
    def __init__(self, proc):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.lines = [l for l in self.out.splitlines() if l]
        self.boxes = [tuple(l.split("\t", 1)) for l in self.err.splitlines() if "\t" in l]
        crash = CRASH_LINE.search(self.err)
        self.crash = crash.group(1) if crash else None

    def __repr__(self):
        head = "CRASH %s; " % self.crash if self.crash else ""
        return "HostRun(%src=%d, out=%r, err=%r)" % (head, self.rc, self.out, self.err)


def run_host(command, *args, market=None, home=None, env=None, timeout=120, cwd=None):
    """Runs scripts/qelhost COMMAND ARGS; market and home are Linux paths; cwd the folder it starts in
    (Wine's current folder: its drive is the current drive)."""
    argv = [QELHOST]
    if market:
        argv += ["--market", market]
    if home:
        argv += ["--home", home]
    argv += [command] + [str(a) for a in args]
    full_env = dict(os.environ)
    full_env["BUILD_DIR"] = BUILD
    if env:
        full_env.update(env)
    proc = run_tree(argv, timeout, text=True, encoding="utf-8", errors="replace", env=full_env, cwd=cwd)
    return HostRun(proc)


def remove(path):
    shutil.rmtree(path, ignore_errors=True)


def leak_counts(run):
    """The host's report at exit: {"series": (handed out, released), "goods lists": (handed out, freed)}."""
    import re
    counts = {}
    for line in run.err.splitlines():
        m = re.match(r"^(series|goods lists) handed out (\d+), (?:released|freed) (\d+)$", line)
        if m:
            counts[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return counts


def assert_no_leaks(test, run):
    """Every series and goods list the plug-in got went back (the host also exits 3 otherwise)."""
    counts = leak_counts(run)
    test.assertEqual(sorted(counts), ["goods lists", "series"], run)
    for what, (out, back) in counts.items():
        test.assertEqual(out, back, "%s: %d handed out, %d back" % (what, out, back))


def generated_market(folder, seed, securities, day_bars, minute_days=0, minute_bars_per_day=0):
    """A market the host makes up in memory from a seed (no other files in the folder)."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "generate.txt"), "w") as f:
        f.write("%d,%d,%d,%d,%d\n" % (seed, securities, day_bars, minute_days, minute_bars_per_day))
    return folder


def weekdays(first, count):
    """count day numbers (YYYYMMDD) of the weekdays from the day first on."""
    d, out = datetime.date(first // 10000, first // 100 % 100, first % 100), []
    while len(out) < count:
        if d.weekday() < 5:
            out.append(d.year * 10000 + d.month * 100 + d.day)
        d += datetime.timedelta(days=1)
    return out


def mount_tmpfs(path, size):
    """A tmpfs of size bytes (or mount's text, "64k") on path; False when none can be mounted (not root)."""
    os.makedirs(path, exist_ok=True)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                          capture_output=True).returncode == 0


def umount(path):
    subprocess.run(["umount", path], capture_output=True)


@contextlib.contextmanager
def tmpfs(path, size):
    """mount_tmpfs for the with block, unmounted after it; yields whether it was mounted."""
    mounted = mount_tmpfs(path, size)
    try:
        yield mounted
    finally:
        if mounted:
            umount(path)
