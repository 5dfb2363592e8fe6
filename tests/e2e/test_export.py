"""The export run through qelhost export on small markets: whole files compared byte for byte."""
import concurrent.futures
import contextlib
import csv
import io
import os
import random
import re
import shutil
import struct
import sys
import unittest
import warnings

import qeltest

sys.path.insert(0, os.path.join(qeltest.REPO, "tools", "python"))
import ybdbase  # noqa: E402

BOARD_A = "内地股市\\甲板"
BOARD_B = "内地股市\\乙板"
HEADER = ybdbase.format.EXPORT_HEADER  # the header's first fields, as text

# full code, name, daily bars (date, close, volume); 000002 has no series at all.
GOODS = [
    ("SHHQ600000", "浦发银行", [(20240104, 10.5, 1200), (20240105, 10.75, 1300), (20240108, 10.25, 900),
                               (20240109, 11.0, 2100), (20240110, 11.125, 1700)]),
    ("SZHQ000001", "平安,银行", [(20240105, 9.5, 500), (20240108, 9.75, 650), (20240109, 9.625, 700)]),
    ("SZHQ000002", "万科A", None),
    ("SHHQ600036", '招商"银行', [(20240108, 33.3, 8000), (20240109, 33.45, 8100), (20240110, 33.6, 7900)]),
]
MEMBERS = {BOARD_A: ["SHHQ600000", "SZHQ000001", "SZHQ000002"], BOARD_B: ["SZHQ000001", "SHHQ600036"]}
# One-minute bars of 600000 (date, time, close).
MINUTES = [(20240105, 93100, 10.5), (20240105, 93200, 10.625), (20240105, 93300, 10.75),
           (20240105, 150000, 10.7), (20240108, 93100, 10.3), (20240108, 93200, 10.25)]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def ema(closes, n):
    out = [closes[0]]
    for c in closes[1:]:
        out.append((2 * c + (n - 1) * out[-1]) / (n + 1))
    return out


def indicator(entry, closes, volumes):
    """The host's figures, in double precision, before the one rounding to float."""
    name, _, params = entry.partition("(")
    p = [int(x) for x in params.rstrip(")").split(",")] if params else []
    if name == "CLOSE":
        return list(closes)
    if name == "VOL":
        return list(volumes)
    if name == "MA":
        out = []
        for i in range(len(closes)):
            window = closes[max(0, i - p[0] + 1):i + 1]
            s = 0.0
            for c in window:
                s += c
            out.append(s / len(window))
        return out
    if name == "MACD":
        dif = [a - b for a, b in zip(ema(closes, p[0]), ema(closes, p[1]))]
        dea = ema(dif, p[2])
        return [2 * (a - b) for a, b in zip(dif, dea)]
    raise ValueError(entry)


def quoted(text):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"') else text


def date_text(d):
    return "%d-%d-%d" % (d // 10000, d // 100 % 100, d % 100)


def expected(first, last, boards, entries, intraday=False, goods=GOODS, members=MEMBERS, minutes=MINUTES):
    """The file the run must write, as bytes."""
    order = []
    for b in boards:
        for code in members[b]:
            if code not in order:
                order.append(code)
    lines = [HEADER + "".join("," + e.replace(",", "，") for e in entries)]
    by_code = {g[0]: g for g in goods}
    series = {}
    for code in order:
        _, name, daily = by_code[code]
        bars = [(d, 0, c, v) for d, c, v in daily] if daily else None
        if intraday:
            bars = [(d, t, c, 100) for d, t, c in minutes] if code == "SHHQ600000" else None
        if bars is None:
            continue
        closes, vols = [b[2] for b in bars], [float(b[3]) for b in bars]
        values = [indicator(e, closes, vols) for e in entries]
        series[code] = (name, bars, values)
    days = sorted({b[0] for s in series.values() for b in s[1] if first <= b[0] <= last})
    for day in days:
        for code in order:
            if code not in series:
                continue
            name, bars, values = series[code]
            for i, b in enumerate(bars):
                if b[0] != day:
                    continue
                lead = date_text(day) + (" %06u" % b[1] if intraday else "")
                fields = [lead, quoted(name), code[:4], code[4:]]
                fields += ["%f" % f32(v[i]) for v in values]
                lines.append(",".join(fields))
    return "".join(l + "\r\n" for l in lines).encode("gbk")


def make_market(folder):
    m = qeltest.Market(folder)
    for code, name, daily in GOODS:
        m.goods(code, name)
        if daily:
            m.day(code, [(d, c, c + 0.25, c - 0.25, c, v, v * c) for d, c, v in daily])
    for board, codes in MEMBERS.items():
        m.board(board, codes)
    m.min1("SHHQ600000", [(d, "%06d" % t, c, c, c, c, 100, 100 * c) for d, t, c in MINUTES])
    return m.write()


def progress(run):
    """(pos, low, high) of the run's progress bar as its dialog went away."""
    found = [tuple(int(x) for x in m.groups())
             for m in (re.match(r"^progress (-?\d+) of (-?\d+)-(-?\d+)$", l) for l in run.err.splitlines()) if m]
    assert len(found) == 1, run
    return found[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shell_opened(log):
    """The paths the host's shell was handed (QEL_OPEN_LOG), none when it never wrote the log."""
    return read(log).decode("utf-8").splitlines() if os.path.exists(log) else []


def iso(d):
    return "%04d-%02d-%02d" % (d // 10000, d // 100 % 100, d % 100)


class ExportRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = qeltest.tmpdir("export")
        cls.market = make_market(os.path.join(cls.root, "market"))

    def export(self, first, last, boards, args, period="日线", file_type=".csv", host=(), folder=None):
        """One run in fresh folders; returns (run, written files, paths the shell was handed)."""
        work = qeltest.tmpdir("export-run")
        out, home, log = os.path.join(work, "out"), os.path.join(work, "home"), os.path.join(work, "opened.txt")
        os.makedirs(out)
        # Host options come before the command; run_host puts --market and --home first.
        if folder:
            folder = folder(work)
            os.makedirs(os.path.join(work, folder))
        argv = list(host) + ["export", "--period", period, "--from", iso(first), "--to", iso(last),
                             "--boards", "".join(b + "," for b in boards), "--args", args,
                             "--folder", os.path.join(work, folder) if folder else out, "--type", file_type]
        run = qeltest.run_host(argv[0], *argv[1:], market=self.market, home=home, env={"QEL_OPEN_LOG": log})
        files = sorted(os.path.join(out, f) for f in os.listdir(out))
        opened = shell_opened(log)
        return run, files, opened

    def assertFile(self, run, files, opened, want):
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(len(files), 1, run)
        self.assertEqual(run.lines, [files[0]])
        self.assertEqual(read(files[0]), want)
        self.assertEqual(len(opened), 1, run)  # handed to the shell once
        self.assertTrue(opened[0].endswith(os.path.basename(files[0])), opened)
        qeltest.assert_no_leaks(self, run)
        pos, low, high = progress(run)
        self.assertEqual(pos, high, run)  # a finished run leaves the bar at its end

    def test_daily_file_byte_for_byte(self):
        cases = [
            # name, first, last, boards, entries
            ("two boards, each security once; a name with a comma or a quote is quoted",
             20240101, 20240131, [BOARD_A, BOARD_B], ["CLOSE", "MA(2)", "VOL"]),
            ("first day = last day", 20240108, 20240108, [BOARD_A, BOARD_B], ["CLOSE"]),
            ("a week-end: no rows", 20240106, 20240107, [BOARD_A, BOARD_B], ["CLOSE"]),
            ("parenthesised entry: one column, full-width commas in the header",
             20240104, 20240110, [BOARD_B, BOARD_A], ["MACD(12,26,9)", "CLOSE"]),
            ("entries of blanks only: four fields", 20240104, 20240110, [BOARD_A], None),
        ]
        for name, first, last, boards, entries in cases:
            with self.subTest(name):
                args = "".join(e + "," for e in entries) if entries is not None else "  "
                run, files, opened = self.export(first, last, boards, args)
                entries = entries or []
                self.assertFile(run, files, opened, expected(first, last, boards, entries))
                self.assertIn("/%d-%d_OutPutFile(" % (first, last), files[0])

    def test_two_runs_in_the_same_second_write_two_whole_files(self):
        # Two hosts on one folder, started together, until their stamps meet in the same second.
        want = expected(20240101, 20240131, [BOARD_A, BOARD_B], ["CLOSE"])
        work = qeltest.tmpdir("export-twice")
        out = os.path.join(work, "out")
        for attempt in range(10):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            for k in range(2):  # each attempt's own opens: a host appends to its log
                with contextlib.suppress(FileNotFoundError):
                    os.remove(os.path.join(work, "opened%d.txt" % k))
            argv = ["export", "--period", "日线", "--from", "2024-01-01", "--to", "2024-01-31",
                    "--boards", BOARD_A + "," + BOARD_B + ",", "--args", "CLOSE,", "--folder", out, "--type", ".csv"]
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                runs = list(pool.map(lambda k: qeltest.run_host(
                    *argv, market=self.market, home=os.path.join(work, "home%d" % k),
                    env={"QEL_OPEN_LOG": os.path.join(work, "opened%d.txt" % k)}), range(2)))
            for run in runs:
                self.assertEqual(run.rc, 0, run)
            names = sorted(os.listdir(out))
            stamps = {re.sub(r"(_2)?\.csv$", "", n) for n in names}
            if len(stamps) == 1:
                break
        else:
            self.skipTest("no two runs met in the same second in 10 tries")
        self.assertEqual(len(names), 2, names)
        self.assertTrue(names[0].endswith(").csv") and names[1].endswith(")_2.csv"), names)
        # Each handed its own file to the shell (the host's result line only lists what is new in the folder).
        opened = [shell_opened(os.path.join(work, "opened%d.txt" % k)) for k in range(2)]
        self.assertEqual(sorted(o[0].rsplit("\\", 1)[-1] for o in opened if len(o) == 1), names, opened)
        for n in names:
            self.assertEqual(read(os.path.join(out, n)), want, n)

    def test_an_empty_drive_root_is_a_save_folder(self):
        # D: of this run is an empty folder: its root has no "." entry for a search to find.
        drive, home = qeltest.tmpdir("export-drive-root"), qeltest.tmpdir("export-drive-root-home")
        run = qeltest.run_host("export", "--period", "日线", "--from", "2024-01-08", "--to", "2024-01-08",
                               "--boards", BOARD_A + ",", "--args", "CLOSE,", "--folder", "D:\\", "--type", ".txt",
                               market=self.market, home=home,
                               env={"QEL_DRIVE_D": drive, "QEL_OPEN_LOG": os.path.join(home, "o.txt")})
        self.assertEqual(run.rc, 0, run)
        names = os.listdir(drive)
        self.assertEqual(len(names), 1, names)
        self.assertEqual(read(os.path.join(drive, names[0])), expected(20240108, 20240108, [BOARD_A], ["CLOSE"]))

    def test_literal_rows_of_one_day(self):
        # The model above checked against a file written out by hand, the header's bytes spelled out too.
        run, files, opened = self.export(20240108, 20240108, [BOARD_B, BOARD_A], "CLOSE,MA(2),")
        want = ("时间,股票的名称,股票市场,代码,CLOSE,MA(2)\r\n"
                '2024-1-8,"平安,银行",SZHQ,000001,9.750000,9.625000\r\n'
                '2024-1-8,"招商""银行",SHHQ,600036,33.299999,33.299999\r\n'
                "2024-1-8,浦发银行,SHHQ,600000,10.250000,10.500000\r\n").encode("gbk")
        self.assertFile(run, files, opened, want)

    def test_week_end_moves_the_progress_without_rows(self):
        # Saturday and Sunday, two securities: one step for each security and day, and no row.
        run, files, opened = self.export(20240106, 20240107, [BOARD_B], "CLOSE,")
        self.assertFile(run, files, opened, (HEADER + ",CLOSE\r\n").encode("gbk"))
        self.assertEqual(progress(run), (4, 0, 4))

    def test_intraday_day_from_its_first_bar(self):
        # The host's FindDate answers with the day's last bar; the file starts each day at its first.
        run, files, opened = self.export(20240105, 20240108, [BOARD_A], "CLOSE,", period="1分钟", file_type=".txt")
        self.assertTrue(files and files[0].endswith(".txt"), run)
        self.assertFile(run, files, opened, expected(20240105, 20240108, [BOARD_A], ["CLOSE"], intraday=True))
        self.assertIn(b"2024-1-5 093100,", read(files[0]))

    def test_memory_relief_gives_the_same_file(self):
        # At or above 0x60000000 every cached series goes back after each day and is fetched again.
        boards, entries = [BOARD_A, BOARD_B], ["CLOSE", "MA(3)"]
        want = expected(20240101, 20240131, boards, entries)
        for memory in (None, "1610612736", "4294967295"):
            with self.subTest(memory=memory):
                host = ("--memory", memory) if memory else ()
                run, files, opened = self.export(20240101, 20240131, boards, "CLOSE,MA(3),", host=host)
                self.assertFile(run, files, opened, want)

    def test_a_folder_ending_in_a_trail_byte_5c_is_reported(self):
        # 昞 is 0x95 0x5C in GBK: the folder's text ends in a byte that is no backslash.
        made = {}

        def folder(work):
            made["path"] = os.path.join(work, "导出昞")
            return "导出昞"
        run, _, opened = self.export(20240108, 20240108, [BOARD_A], "CLOSE,", folder=folder)
        self.assertEqual(run.rc, 0, run)
        names = os.listdir(made["path"])
        self.assertEqual(len(names), 1, names)
        self.assertEqual(run.lines, [os.path.join(made["path"], names[0])])
        self.assertEqual(read(run.lines[0]), expected(20240108, 20240108, [BOARD_A], ["CLOSE"]))
        self.assertEqual(len(opened), 1, run)

    def test_file_that_cannot_be_created_is_reported_and_not_opened(self):
        # The folder exists, but with the file's name the path is longer than Windows allows.
        def deep(work):  # a folder of about 235 characters as Windows sees it; with the name, past 260
            rest = 234 - len(work) - 1
            return "d" * (rest // 2) + "/" + "e" * (rest - rest // 2 - 1)
        run, files, opened = self.export(20240104, 20240110, [BOARD_A], "CLOSE,", folder=deep)
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(len(run.boxes), 1, run)
        self.assertEqual(run.boxes[0][0], "QELDataExport")
        text = run.boxes[0][1]
        self.assertTrue(text.startswith("文件写入失败:[") and text.endswith(".csv]"), run.boxes)
        self.assertEqual(opened, [])


class ExportCancel(unittest.TestCase):
    """Runs long enough to be stopped: a generated market of one-minute bars."""

    @classmethod
    def setUpClass(cls):
        cls.root = qeltest.tmpdir("export-cancel")
        cls.market = os.path.join(cls.root, "market")
        os.makedirs(cls.market)
        with open(os.path.join(cls.market, "generate.txt"), "w") as f:
            f.write("11,600,30,10,240\n")

    def run_export(self, *extra, out=None):
        work = qeltest.tmpdir("export-run")
        log = os.path.join(work, "opened.txt")
        if out is None:
            out = os.path.join(work, "out")
            os.makedirs(out)
        run = qeltest.run_host("export", "--period", "1分钟", "--from", "2024-09-01", "--to", "2024-09-30",
                               "--boards", "内地股市\\沪深A股,", "--args", "CLOSE,VOL,MA(5),", "--folder", out,
                               "--type", ".csv", *extra, market=self.market, home=os.path.join(work, "home"),
                               env={"QEL_OPEN_LOG": log}, timeout=300)
        files = [os.path.join(out, f) for f in os.listdir(out)]
        opened = shell_opened(log)
        return run, files, opened

    # The run checks the host's memory after each series it fetches (all 599 on its first day) and after
    # each day: the check that ends day d of the run is its (599 + d)th.
    @staticmethod
    def after_day(d):
        return str(599 + d)

    WHOLE = 599 * 10 * 240 + 1  # lines of the run that nothing stopped
    ONE_DAY = 599 * 240 + 1  # lines of a run stopped after its first day with bars

    def assertStopped(self, run, files, opened):
        """A press may come after the run has ended by itself: then the whole file may be opened."""
        self.assertNotEqual(run.rc, 3, run)  # no leak
        self.assertIn(run.rc, (0, 2), run)
        qeltest.assert_no_leaks(self, run)
        pos, low, high = progress(run)
        self.assertTrue(0 <= pos <= high, run)
        self.assertLessEqual(len(files), 1)
        for path in files:
            data = read(path)
            self.assertTrue(data.startswith(HEADER.encode("gbk")), path)
            self.assertTrue(data.endswith(b"\r\n"), data[-80:])
            fields = {line.count(b",") for line in data.split(b"\r\n")[1:-1]}
            self.assertLessEqual(fields, {6})  # every line whole: four fields and three values
            if data.count(b"\r\n") < self.WHOLE:
                self.assertEqual(opened, [], run)  # a stopped run hands nothing to the shell
            else:
                self.assertLessEqual(len(opened), 1, run)
        if not files:
            self.assertEqual(opened, [], run)

    def test_cancel_during_a_run(self):
        # Held after 6 September, the first day with bars, until Cancel has asked it to stop.
        run, files, opened = self.run_export("--cancel-at-check", self.after_day(6))
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(len(files), 1)
        self.assertEqual(read(files[0]).count(b"\r\n"), self.ONE_DAY)
        self.assertStopped(run, files, opened)

    def test_full_disk_is_reported_and_nothing_is_opened(self):
        small = qeltest.tmpdir("export-full")
        with qeltest.tmpfs(small, "3m") as mounted:
            if not mounted:
                self.skipTest("no tmpfs mount here")
            run, files, opened = self.run_export(out=small)
            self.assertEqual(run.rc, 1, run)
            self.assertEqual(len(run.boxes), 1, run)
            text = run.boxes[0][1]
            self.assertTrue(text.startswith("文件写入失败:[") and text.endswith(".csv]"), run.boxes)
            self.assertEqual(opened, [])
            qeltest.assert_no_leaks(self, run)
            names = os.listdir(small)
            self.assertEqual(len(names), 1)
            data = read(os.path.join(small, names[0]))  # cut back to the whole lines written before
            self.assertTrue(data.startswith(HEADER.encode("gbk")) and data.endswith(b"\r\n"), data[-80:])
            self.assertGreater(len(data), 1 << 20)

    def test_a_nearly_full_disk_keeps_every_whole_line_it_can_hold(self):
        small = qeltest.tmpdir("export-nearly-full")
        with qeltest.tmpfs(small, "900k") as mounted:
            if not mounted:
                self.skipTest("no tmpfs mount here")
            capacity = os.statvfs(small).f_blocks * os.statvfs(small).f_frsize  # below the run's first block
            run, files, opened = self.run_export(out=small)
            self.assertEqual(run.rc, 1, run)
            self.assertEqual(len(run.boxes), 1, run)
            self.assertTrue(run.boxes[0][1].startswith("文件写入失败:["), run.boxes)
            self.assertEqual(opened, [])
            qeltest.assert_no_leaks(self, run)
            self.assertEqual(len(files), 1)
            data = read(files[0])
            self.assertTrue(data.startswith(HEADER.encode("gbk")) and data.endswith(b"\r\n"), data[-80:])
            lines = data.split(b"\r\n")[1:-1]
            self.assertEqual({line.count(b",") for line in lines}, {6})  # every line whole
            longest = max(len(line) for line in lines) + 2
            self.assertGreater(len(data), capacity - longest)  # only a line's room left over

    def test_command1_during_a_run(self):
        cases = [
            # name, options, the host's line, the file whole
            ("refused while the run is busy: the run goes on to its end",
             ["--command1-at-check", self.after_day(6)], "disabled", True),
            ("at the moment of Cancel: the stopped dialog is replaced, the new one closed",
             ["--cancel-at-check", self.after_day(6), "--command1-at-check", self.after_day(6)],
             "executed, the dialog replaced", False),
        ]
        for name, options, line, whole in cases:
            with self.subTest(name):
                run, files, opened = self.run_export(*options)
                self.assertIn("qelhost: command 1 during the run: " + line + "\n", run.err)
                self.assertEqual(run.rc, 0, run)
                self.assertEqual(len(files), 1, run)
                self.assertEqual(read(files[0]).count(b"\r\n") == self.WHOLE, whole, run)
                self.assertEqual(len(opened), 1 if whole else 0, run)
                self.assertStopped(run, files, opened)

    def test_stress_cancel_close_and_command1_at_random_moments(self):
        rnd = random.Random(5)
        # Checks of the run: 0 at once after OK (a race with the run's start), one among the first day's
        # fetches, the ends of days without bars and with them, of day 30, its last (the file whole but
        # stopped), and of a day 31 never reached (the run ends by itself).
        moments = ["0", "300"] + [self.after_day(d) for d in (1, 5, 6, 7, 12, 19, 30, 31)]
        replaced = 0
        for i in range(28):
            options = []
            if rnd.random() < 0.9:
                day = rnd.choice(moments)
                options += [rnd.choice(["--cancel-at-check", "--close-at-check"]), day]
            else:
                day = None  # command 1 alone: refused, the run ends by itself
            again = rnd.choice([None, None, "with the press", "any"]) if day is not None else "any"
            if again:
                options += ["--command1-at-check", day if again == "with the press" else rnd.choice(moments)]
            with self.subTest(i=i, options=options):
                run, files, opened = self.run_export(*options)
                self.assertStopped(run, files, opened)
                replaced += "the dialog replaced" in run.err
        self.assertGreater(replaced, 0)  # a stopped dialog was replaced at least once


class ExportLineBreaks(unittest.TestCase):
    """Names holding CR or LF: each row stays one record for a CSV reader, in both file types."""

    NAMES = {"SHHQ600000": "回\r车", "SHHQ600001": "换\n行", "SZHQ000001": "末尾\r\n", "SZHQ000002": "平安银行"}
    BARS = [(20240102, 10.5), (20240103, 10.75)]

    @classmethod
    def setUpClass(cls):
        m = qeltest.Market(os.path.join(qeltest.tmpdir("export-breaks"), "market"))
        for code, name in cls.NAMES.items():
            m.goods(code, name).day(code, [(d, c, c, c, c, 100, 100 * c) for d, c in cls.BARS])
        m.board(BOARD_A, list(cls.NAMES))
        cls.market = m.write()

    def test_a_name_with_a_line_break_is_quoted_and_its_row_stays_whole(self):
        for file_type in (".csv", ".txt"):
            with self.subTest(file_type=file_type):
                work = qeltest.tmpdir("export-breaks-run")
                out = os.path.join(work, "out")
                os.makedirs(out)
                run = qeltest.run_host("export", "--period", "日线", "--from", "2024-01-01", "--to", "2024-01-05",
                                       "--boards", BOARD_A + ",", "--args", "CLOSE,", "--folder", out,
                                       "--type", file_type, market=self.market, home=os.path.join(work, "home"))
                self.assertEqual(run.rc, 0, run)
                qeltest.assert_no_leaks(self, run)
                self.assertEqual(len(run.lines), 1, run)
                self.assertTrue(run.lines[0].endswith(file_type), run)
                data = read(run.lines[0])
                self.assertIn('"回\r车"'.encode("gbk"), data)
                self.assertIn('"换\n行"'.encode("gbk"), data)
                rows = list(csv.reader(io.StringIO(data.decode("gbk"), newline="")))
                want = [HEADER.split(",") + ["CLOSE"]]
                for d, c in self.BARS:
                    want += [[date_text(d), name, code[:4], code[4:], "%f" % c] for code, name in self.NAMES.items()]
                self.assertEqual(rows, want)


def read_back(test, path):
    """The file through the project's reader, which must take it whole: a cut last line warns."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        frame = ybdbase.read_export(path)
    test.assertEqual(list(frame.columns[:4]), HEADER.split(","), path)
    return frame


class ExportRunsThatDidNotEnd(unittest.TestCase):
    """A run writes under a temporary name (NAME.part) and names its file when it ends: completed,
    cancelled or failed. A killed run leaves only its temporary, which later runs leave alone."""

    ARGS = ["--period", "1分钟", "--from", "2024-09-01", "--to", "2024-09-30", "--boards", "内地股市\\沪深A股,",
            "--args", "CLOSE,VOL,MA(5),", "--type", ".csv"]
    ROWS = 599 * 10 * 240  # 105 MB

    @classmethod
    def setUpClass(cls):
        cls.market = qeltest.generated_market(qeltest.tmpdir("export-killed"), 11, 600, 30, 10, 240)

    def export(self, out, *host, env=None, timeout=300):
        run = qeltest.run_host(*host, "export", *self.ARGS, "--folder", out, market=self.market,
                               home=qeltest.tmpdir("export-killed-home"), env=env, timeout=timeout)
        return run

    def test_a_killed_run_leaves_only_its_temporary_and_the_next_run_is_whole(self):
        drive = qeltest.tmpdir("export-killed-d")
        out = os.path.join(drive, "out")
        os.makedirs(out)
        # A killed wrapper cannot remove its private prefix or Wine's server folder for it: they go to a
        # test folder, not /tmp.
        env = {"QEL_DRIVE_D": drive, "TMPDIR": qeltest.tmpdir("export-killed-temp")}
        run = self.export(out, env=env)
        self.assertEqual(run.rc, 0, run)
        whole = read(run.lines[0])
        self.assertEqual(len(read_back(self, run.lines[0])), self.ROWS)
        os.remove(run.lines[0])
        left = {}  # the temporaries killed runs left: name -> bytes
        # Six moments: before the temporary exists, just made, a quarter, half, three quarters and nearly
        # all of it written.
        for share in (None, 0.0, 0.25, 0.5, 0.75, 0.99):
            with self.subTest(share=share):
                def written(share=share):
                    temps = [n for n in os.listdir(out) if n.endswith(".csv.part") and n not in left]
                    return bool(temps) and os.path.getsize(os.path.join(out, temps[0])) >= share * len(whole)
                qeltest.kill_at(self, [qeltest.QELHOST, "--market", self.market, "--home",
                                       qeltest.tmpdir("export-killed-home"), "export", *self.ARGS, "--folder", out],
                                dict(os.environ, BUILD_DIR=qeltest.BUILD, **env), None if share is None else written)
                names = set(os.listdir(out))
                self.assertTrue(all(n.endswith(".csv.part") for n in names), names)  # nothing looks finished
                new = names - set(left)
                self.assertLessEqual(len(new), 1, names)
                if share is not None:
                    self.assertEqual(len(new), 1, names)
                for n in new:
                    data = read(os.path.join(out, n))
                    self.assertTrue(whole.startswith(data), n)  # what the run had written, under the other name
                    left[n] = data
                # The next run writes a whole file of its own beside them and leaves them as they were.
                run = self.export(out, env=env)
                self.assertEqual(run.rc, 0, run)
                self.assertEqual(len(run.lines), 1, run)
                self.assertFalse(run.lines[0].endswith(".part"), run)
                self.assertEqual(read(run.lines[0]), whole)
                self.assertEqual(len(read_back(self, run.lines[0])), self.ROWS)
                os.remove(run.lines[0])
                self.assertEqual(set(os.listdir(out)), set(left))
                for n, data in left.items():
                    self.assertEqual(read(os.path.join(out, n)), data, n)

    def test_cancel_and_a_failed_write_leave_the_file_under_its_final_name(self):
        work = qeltest.tmpdir("export-named")
        cancelled = os.path.join(work, "cancelled")
        os.makedirs(cancelled)
        # Held after 6 September, the first day with bars, until Cancel has asked it to stop.
        run = self.export(cancelled, "--cancel-at-check", str(599 + 6))
        self.assertEqual(run.rc, 0, run)
        names = os.listdir(cancelled)
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith(").csv"), names)
        self.assertEqual(len(read_back(self, os.path.join(cancelled, names[0]))), 599 * 240)
        full = os.path.join(work, "full")
        with qeltest.tmpfs(full, "3m") as mounted:
            if not mounted:
                self.skipTest("no tmpfs mount here")
            run = self.export(full)
            self.assertEqual(run.rc, 1, run)
            names = os.listdir(full)
            self.assertEqual(len(names), 1, names)
            self.assertTrue(names[0].endswith(").csv"), names)
            self.assertEqual(len(run.boxes), 1, run)
            self.assertEqual(run.boxes[0][1], "文件写入失败:[%s]" % ("Z:" + os.path.join(full, names[0]).replace("/", "\\")))
            self.assertGreater(len(read_back(self, os.path.join(full, names[0]))), 0)


class ExportOddHostAnswers(unittest.TestCase):
    """What the simulated host's faults make of an export, read back with the project's reader."""

    def run_export(self, period, *host, market):
        out = qeltest.tmpdir("export-odd")
        run = qeltest.run_host(*host, "export", "--period", period, "--from", "2024-07-01", "--to", "2024-09-19",
                               "--boards", "内地股市\\沪深A股,", "--args", "CLOSE,MA(5),", "--folder", out, "--type",
                               ".csv", market=market, home=qeltest.tmpdir("export-odd-home"))
        names = os.listdir(out)
        self.assertEqual(len(names), 1, run)
        return run, os.path.join(out, names[0])

    def test_dates_out_of_order_write_only_rows_of_days_the_series_agrees_on(self):
        # The host answers GetDate(i) with the date of bar count-1-i: only the middle day of each series
        # (the 21st of 41 days) is found where FindDate put it. Its rows are the clean run's, whole.
        market = qeltest.generated_market(qeltest.tmpdir("export-odd-market"), 7, 21, 41, 41, 240)
        for period, rows in (("日线", 20), ("1分钟", 20 * 240)):
            with self.subTest(period=period):
                clean, clean_path = self.run_export(period, market=market)
                self.assertEqual(clean.rc, 0, clean)
                run, path = self.run_export(period, "--fault", "dates-out-of-order", market=market)
                self.assertEqual((run.rc, run.boxes), (0, []), run)
                qeltest.assert_no_leaks(self, run)
                frame = read_back(self, path)
                self.assertEqual(len(frame), rows)
                lines = read(path).split(b"\r\n")
                clean_lines = read(clean_path).split(b"\r\n")
                day = lines[1].split(b",")[0].split(b" ")[0] + (b" " if period == "1分钟" else b",")
                self.assertEqual(lines, clean_lines[:1] + [l for l in clean_lines[1:] if l.startswith(day)] + [b""])

    def test_a_null_series_in_a_crowded_host_is_no_series(self):
        # About 100 MiB of address space left: each null is asked again after relief and is the answer.
        market = qeltest.generated_market(qeltest.tmpdir("export-odd-market"), 7, 21, 41, 0, 0)
        run, path = self.run_export("日线", "--no-large-address", "--reserve-mb", "1816", "--fault", "series-null",
                                    market=market)
        self.assertEqual((run.rc, run.boxes), (0, []), run)
        qeltest.assert_no_leaks(self, run)
        self.assertEqual(len(read_back(self, path)), 0)
        pos, low, high = progress(run)
        self.assertEqual(pos, high, run)
        # each asked twice, a null each time
        self.assertIn("fault: the operation was called %d times, the fault raised %d times\n" % (2 * high, 2 * high),
                      run.err)


if __name__ == "__main__":
    unittest.main()
