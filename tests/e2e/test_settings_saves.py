"""The settings file and the clock through qelhost export: hosts saving at once in the build's shared
prefix (one wineserver, so they share the machine's named objects and its file sharing), and runs whose
clock shows 2038 and later.

The clock moves for the Wine processes of one run only: tests/e2e/clock_shift.c, preloaded, adds
QEL_CLOCK_OFFSET seconds to what glibc's 64-bit time calls answer them (Wine's 32-bit libraries ask
those; libfaketime replaces the 32-bit ones only). TZ=CST-8 reads the same, eight hours east of
Greenwich without daylight saving, to glibc and to the Windows runtime, so every local time below is
known. QEL_SAVE_ROUNDS sets the rounds of hosts saving at once (3)."""
import concurrent.futures
import datetime
import os
import re
import subprocess
import sys
import time
import unittest

import qeltest

sys.path.insert(0, os.path.join(qeltest.REPO, "tools", "python"))
import ybdbase  # noqa: E402

ROUNDS = int(os.environ.get("QEL_SAVE_ROUNDS", "3"))
HOSTS = 8
BOARD = "内地股市\\甲板"
CODE = "SHHQ600000"
CST = datetime.timezone(datetime.timedelta(hours=8))
CLOCK_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clock_shift.c")


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def settings_folder(home):
    return os.path.join(home, "Quarvel", "DataOutPut")


def settings_bytes(home):
    with open(os.path.join(settings_folder(home), "OutPutCfg.ini"), "rb") as f:
        return f.read()


def settings_file(begin, end, boards, args, folder):
    """The file one save makes from a fresh start (the order of the keys as saved, CR LF lines)."""
    keys = [("BeginDate", begin), ("EndDate", end), ("DefaultBoards", boards), ("DefaultArgs", args),
            ("DefaultFilePath", folder)]
    return ("[DEFAULTBOARD]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys)).encode("gbk")


class ConcurrentSaves(unittest.TestCase):
    def test_hosts_saving_at_once_leave_one_runs_settings_whole(self):
        work = qeltest.tmpdir("saves")
        m = qeltest.Market(os.path.join(work, "market")).goods(CODE, "浦发银行")
        for k in range(HOSTS):
            m.board("内地股市\\板%d" % k, [CODE])
        m.day(CODE, [(20240102, 1.0, 2.0, 0.5, 1.5, 100, 150.0)])
        market, home = m.write(), os.path.join(work, "home")
        runs = []
        for k in range(HOSTS):
            out = os.path.join(work, "out%d" % k)
            os.makedirs(out)
            begin, end = datetime.date(2024, 1, k + 1), datetime.date(2024, k + 2, 28)
            args = ("--period", "日线", "--from", begin.isoformat(), "--to", end.isoformat(),
                    "--boards", "内地股市\\板%d," % k, "--args", "CLOSE,MA(%d)," % (k + 1), "--folder", out)
            want = settings_file(begin.strftime("%Y/%m/%d"), end.strftime("%Y/%m/%d"), "内地股市\\板%d," % k,
                                 "CLOSE,MA(%d)," % (k + 1), win_path(out))
            runs.append((args, want))
        wanted = {want: k for k, (_, want) in enumerate(runs)}
        # Every round starts from the file the round before left.
        for r in range(ROUNDS):
            with concurrent.futures.ThreadPoolExecutor(HOSTS) as pool:
                done = list(pool.map(lambda a: qeltest.run_host("export", *a, market=market, home=home),
                                     [args for args, _ in runs]))
            for k, run in enumerate(done):
                self.assertEqual((run.rc, len(run.lines), run.boxes), (0, 1, []), "round %d, host %d: %r" % (r, k, run))
            got = settings_bytes(home)
            self.assertIn(got, wanted, "round %d: not one run's settings, whole:\n%r" % (r, got))
            self.assertEqual(os.listdir(settings_folder(home)), ["OutPutCfg.ini"], "round %d" % r)


def build_clock_shift(folder):
    """The preload for both kinds of Linux process a run starts, chosen by ld.so's $LIB; the path to
    put in LD_PRELOAD."""
    for lib, flags in (("i386-linux-gnu", ["-m32"]), ("x86_64-linux-gnu", [])):
        os.makedirs(os.path.join(folder, "lib", lib))
        subprocess.run(["clang", *flags, "-O2", "-fPIC", "-shared", "-nostdlib", CLOCK_SOURCE,
                        "-o", os.path.join(folder, "lib", lib, "qelclock.so")], check=True)
    return os.path.join(folder, "$LIB", "qelclock.so")


def utc(*parts):
    return int(datetime.datetime(*parts, tzinfo=datetime.timezone.utc).timestamp())


STAMP = re.compile(r"^(\d{8})-(\d{8})_OutPutFile\((\d+)-(\d+)-(\d+)_(\d+)：(\d+)：(\d+)\)\.csv$")

# What a run at this instant (UTC) exports and saves: the range comes from the stored dates, or is the
# default (yesterday, local time, and the 30 days before it).
CLOCK_CASES = [
    ("the first second past 32 bits, a fresh home", utc(2038, 1, 19, 3, 14, 8), None,
     (datetime.date(2037, 12, 19), datetime.date(2038, 1, 18))),
    ("2039, a fresh home", utc(2039, 6, 15, 4, 0, 0), None, (datetime.date(2039, 5, 15), datetime.date(2039, 6, 14))),
    ("2039, dates of this year stored", utc(2039, 6, 15, 4, 0, 0), ("2039/01/03", "2039/06/01"),
     (datetime.date(2039, 1, 3), datetime.date(2039, 6, 1))),
    ("2100, a fresh home at midnight of 1 March", utc(2100, 2, 28, 16, 0, 0), None,
     (datetime.date(2100, 1, 29), datetime.date(2100, 2, 28))),
]


class MovedClock(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = qeltest.tmpdir("clock")
        cls.preload = build_clock_shift(os.path.join(cls.work, "preload"))
        # Bars on each range's first and last day and on the days just outside it.
        days = set()
        for _, _, _, (first, last) in CLOCK_CASES:
            days |= {first - datetime.timedelta(days=1), first, last, last + datetime.timedelta(days=1)}
        cls.days = sorted(days)
        bars = [(int(d.strftime("%Y%m%d")), 10.0, 10.5, 9.5, 10.0 + i / 4, 100, 1000.0) for i, d in enumerate(cls.days)]
        cls.market = qeltest.Market(os.path.join(cls.work, "market")).goods(CODE, "浦发银行").board(BOARD, [CODE]) \
            .day(CODE, bars).write()

    def test_stamps_and_date_ranges_past_2038(self):
        for what, instant, stored, (first, last) in CLOCK_CASES:
            with self.subTest(what):
                home, out = qeltest.tmpdir("clock-home"), qeltest.tmpdir("clock-out")
                if stored:
                    os.makedirs(settings_folder(home))
                    with open(os.path.join(settings_folder(home), "OutPutCfg.ini"), "wb") as f:
                        f.write(("[DEFAULTBOARD]\r\nBeginDate=%s\r\nEndDate=%s\r\n" % stored).encode("gbk"))
                started = time.time()
                run = qeltest.run_host("export", "--period", "日线", "--boards", BOARD + ",", "--args", "CLOSE,",
                                       "--folder", out, "--type", ".csv", market=self.market, home=home,
                                       env={"LD_PRELOAD": self.preload, "TZ": "CST-8",
                                            "QEL_CLOCK_OFFSET": str(instant - int(started))})
                spent = time.time() - started
                self.assertEqual((run.rc, run.boxes), (0, []), run)
                name = os.path.basename(run.lines[0])
                m = STAMP.match(name)
                self.assertTrue(m, name)
                self.assertEqual(m.group(1, 2), (first.strftime("%Y%m%d"), last.strftime("%Y%m%d")), name)
                y, mo, d, h, mi, s = (int(g) for g in m.group(3, 4, 5, 6, 7, 8))
                self.assertEqual(name[name.index("("):], "(%d-%d-%d_%d：%d：%d).csv" % (y, mo, d, h, mi, s))
                stamp = int(datetime.datetime(y, mo, d, h, mi, s, tzinfo=CST).timestamp())
                self.assertTrue(instant <= stamp <= instant + spent + 1, "%s: stamp %d, clock from %d" % (name, stamp, instant))
                frame = ybdbase.read_export(run.lines[0])
                self.assertEqual([t.date() for t in frame["时间"]], [d for d in self.days if first <= d <= last])
                saved = dict(l.split("=", 1) for l in settings_bytes(home).decode("gbk").split("\r\n") if "=" in l)
                self.assertEqual((saved["BeginDate"], saved["EndDate"]),
                                 (first.strftime("%Y/%m/%d"), last.strftime("%Y/%m/%d")))


if __name__ == "__main__":
    unittest.main()
