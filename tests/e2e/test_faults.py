"""A host that misbehaves on purpose (qelhost --fault) and one that runs out of memory (--reserve-mb,
--no-large-address), through both commands: no crash, no hang, no leak; a clear message, or a file whose
every row is right."""
import os
import re
import shutil
import unittest

import qeltest

BOARD_A = "内地股市\\沪深A股"
BOARD_B = "内地股市\\新行业板块指数"
HEADER = "时间,股票的名称,股票市场,代码,CLOSE,MA(3)"
ARGS = "CLOSE,MA(3),"
NON_FINITE = {b"nan", b"inf", b"-inf"}


def make_market(folder):
    """The benchmark, two boards that share a member, 40 trading days each."""
    m = qeltest.Market(folder)
    codes = ["SHHQ000001", "SHHQ600000", "SZHQ000002", "SHHQ600036"]
    for k, code in enumerate(codes):
        m.goods(code, "股%d" % k, 1 if k == 0 else 0)
        rows = []
        for i, d in enumerate(qeltest.weekdays(20240102, 40)):
            c = 10.0 + k + ((i * 7 + k) % 11) * 0.125
            rows.append((d, c, c + 0.25, c - 0.25, c, 1000 + i, (1000 + i) * c))
        m.day(code, rows)
    m.board(BOARD_A, ["SHHQ600000", "SZHQ000002"]).board(BOARD_B, ["SZHQ000002", "SHHQ600036"])
    return m.write()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def is_subsequence(lines, reference):
    it = iter(reference)
    return all(any(line == r for r in it) for line in lines)


class Outcome:
    """One command's run: the host's answer, the export file (or the base data file) and the shell's log."""

    def __init__(self, run, data, opened, text=True):
        self.run, self.data, self.opened = run, data, opened
        self.lines = data.split(b"\r\n")[:-1] if data is not None and text else None


class FaultsBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = qeltest.tmpdir("faults")
        cls.market = make_market(os.path.join(cls.root, "market"))

    def export(self, *host, boards=(BOARD_A, BOARD_B), picks=(), market=None, first="2024-01-01",
               last="2024-02-29", timeout=300):
        work = qeltest.tmpdir("faults-export")
        self.addCleanup(qeltest.remove, work)
        out, log = os.path.join(work, "out"), os.path.join(work, "opened.txt")
        os.makedirs(out)
        argv = list(host) + ["export", "--period", "日线", "--from", first, "--to", last, "--args", ARGS,
                             "--folder", out, "--type", ".csv"]
        if boards:
            argv += ["--boards", "".join(b + "," for b in boards)]
        else:
            argv += ["--boards", ""]
        for p in picks:
            argv += ["--pick-board", p]
        run = qeltest.run_host(argv[0], *argv[1:], market=market or self.market,
                               home=os.path.join(work, "home"), env={"QEL_OPEN_LOG": log}, timeout=timeout)
        files = os.listdir(out)
        self.assertLessEqual(len(files), 1, run)
        data = read(os.path.join(out, files[0])) if files else None
        opened = read(log).decode("utf-8").splitlines() if os.path.exists(log) else []
        return Outcome(run, data, opened)

    def basedata(self, *host):
        drive = qeltest.tmpdir("faults-drive-d")
        self.addCleanup(qeltest.remove, drive)
        os.makedirs(os.path.join(drive, "tarvene"))
        target = os.path.join(drive, "tarvene", "ybdbase.dat")
        argv = list(host) + ["basedata"]
        run = qeltest.run_host(argv[0], *argv[1:], market=self.market, env={"QEL_DRIVE_D": drive})
        o = Outcome(run, read(target) if os.path.exists(target) else None, [], text=False)
        o.left = sorted(os.listdir(os.path.join(drive, "tarvene")))
        return o

    def assertSound(self, o):
        """What holds for every run, whatever the host did."""
        self.assertIn(o.run.rc, (0, 1, 2), o.run)  # no crash, no leak (3), the usage was right (4)
        qeltest.assert_no_leaks(self, o.run)
        if o.lines is not None and o.data:
            self.assertTrue(o.data.endswith(b"\r\n"), o.data[-80:])
        if any(text.startswith("文件写入失败:[") for _, text in o.run.boxes):
            self.assertEqual(o.opened, [], o.run)

    def assertExportFailed(self, o, clean):
        """A failure shown, nothing handed to the shell, the whole rows before it on disk."""
        self.assertEqual(o.run.rc, 1, o.run)
        self.assertEqual(len(o.run.boxes), 1, o.run)
        caption, text = o.run.boxes[0]
        self.assertEqual(caption, "QELDataExport")
        self.assertTrue(text.startswith("文件写入失败:[") and text.endswith(".csv]"), o.run.boxes)
        self.assertEqual(o.opened, [])
        self.assertIsNotNone(o.data, o.run)
        self.assertTrue(clean.data.startswith(o.data), o.data[-200:])
        self.assertTrue(o.data == b"" or o.data.endswith(b"\r\n"), o.data[-80:])


class HostFaults(FaultsBase):
    def test_each_fault_through_both_commands(self):
        clean_export, clean_base = self.export(), self.basedata()
        self.assertEqual((clean_export.run.rc, clean_base.run.rc), (0, 0), (clean_export.run, clean_base.run))
        self.assertGreater(len(clean_export.lines), 40)
        header = HEADER.encode("gbk")
        # fault, what the export must show, what command 2 must show
        cases = [
            ("series-null", "header only", "same"),
            ("series-null:2", "subset", "same"),
            ("series-throws:2", "failed", "same"),
            ("series-throws", "failed", "same"),
            ("goods-list-negative", "header only", "sound"),
            ("goods-list-missing", "header only", "sound"),
            ("goods-list-null-entries", "subset", "sound"),
            ("find-board-fails", "message", "sound"),
            ("find-goods-fails", "same", "message"),
            ("find-indicator-fails", "message", "same"),
            ("dates-out-of-order", "whole lines", "sound"),
            ("dates-out-of-order:7", "whole lines", "sound"),
            ("values-non-finite", "values", "sound"),
            ("values-non-finite:5", "values", "sound"),
            ("memory-full", "same", "same"),
        ]
        for fault, export_shows, base_shows in cases:
            with self.subTest(fault=fault, command=1):
                o = self.export("--fault", fault)
                self.assertSound(o)
                if export_shows == "failed":
                    self.assertExportFailed(o, clean_export)
                elif export_shows == "message":
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual(len(o.run.boxes), 1, o.run)
                    self.assertTrue(o.run.boxes[0][1].endswith("]不存在。"), o.run.boxes)
                    self.assertIsNone(o.data)
                else:
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(len(o.opened), 1, o.run)
                    self.assertEqual(o.lines[0], header)
                    if export_shows == "same":
                        self.assertEqual(o.data, clean_export.data)
                    elif export_shows == "header only":
                        self.assertEqual(o.lines, [header])
                    elif export_shows == "subset":
                        self.assertLess(len(o.lines), len(clean_export.lines))
                        self.assertTrue(is_subsequence(o.lines, clean_export.lines), o.data)
                    elif export_shows == "values":  # the rows of the clean file, where a value may be odd
                        self.assertEqual(len(o.lines), len(clean_export.lines))
                        odd = 0
                        for got, want in zip(o.lines, clean_export.lines):
                            for g, w in zip(got.split(b","), want.split(b",")):
                                odd += g != w
                                self.assertTrue(g == w or g in NON_FINITE, (got, want))
                        self.assertGreater(odd, 0)
                    else:  # the host's dates lie: nothing to compare with but the form of every line
                        for line in o.lines[1:]:
                            self.assertEqual(line.count(b","), header.count(b","), line)
            with self.subTest(fault=fault, command=2):
                o = self.basedata("--fault", fault)
                self.assertSound(o)
                if base_shows == "same":
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(o.data, clean_base.data)
                elif base_shows == "message":
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual([c for c, _ in o.run.boxes], ["错误"], o.run)
                else:  # a file of the form, or a message
                    self.assertIn(o.run.rc, (0, 1), o.run)
                    if o.run.rc == 1:
                        self.assertEqual([c for c, _ in o.run.boxes], ["错误"], o.run)
                    else:
                        self.assertIsNotNone(o.data)

    def test_board_picker_name_without_terminator(self):
        o = self.export("--fault", "board-name-unterminated", boards=(), picks=(BOARD_A,))
        self.assertSound(o)
        self.assertEqual(o.run.rc, 1, o.run)
        self.assertEqual(len(o.run.boxes), 1, o.run)
        text = o.run.boxes[0][1]
        m = re.match(r"^板块名称:\[(.*)\]不存在。$", text)
        self.assertTrue(m, text)
        self.assertLessEqual(len(m.group(1).encode("gbk")), 255)  # cut at the buffer, nothing past it
        self.assertIsNone(o.data)


# Every host operation a command may call, as --fault names it ("NAME-throws").
THROWING = ["series", "day-series", "count", "date", "time", "value", "find-date", "release", "goods-list",
            "free-goods-list", "find-board", "find-goods", "find-indicator", "indicator-catalog", "memory",
            "name", "full-code", "code", "is-index", "market-tag", "period-type", "period-flags"]
# Giving back is the last a host hears of an object: one that throws after taking it back leaves a whole file.
GIVING_BACK = {"release", "free-goods-list"}


def fault_calls(run):
    m = re.search(r"^fault: the operation was called (\d+) times$", run.err, re.M)
    return int(m.group(1)) if m else None


class HostThrows(FaultsBase):
    """A host built by another compiler throws its exceptions as structured exception 0xE06D7363: any
    operation, at its first call or in the middle of a run, through both commands. Each run ends with the
    clean run's file or with a failure that says so, whole rows kept and nothing left behind."""

    def runs(self, command):
        """(operation, call, outcome) for every operation the command calls, at its first call and in the
        middle; operations the command never calls are left out."""
        never = "%d" % (10 ** 15)
        for op in THROWING:
            probe = command("--fault", "%s-throws:%s" % (op, never))
            self.assertSound(probe)
            calls = fault_calls(probe.run)
            self.assertIsNotNone(calls, probe.run)
            if calls == 0:
                continue
            for at in sorted({1, calls // 2 + 1}):
                yield op, at, command("--fault", "%s-throws:%d" % (op, at))

    def test_export(self):
        clean = self.export()
        self.assertEqual(clean.run.rc, 0, clean.run)
        seen = []
        for op, at, o in self.runs(self.export):
            with self.subTest(op=op, at=at):
                self.assertSound(o)
                seen.append(op)
                if op in GIVING_BACK or o.run.rc == 0:  # the whole file, or (below) a failure that says so
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(o.data, clean.data)
                    self.assertEqual(len(o.opened), 1)
                elif o.data is None:  # thrown at OK, on the dialog's thread: said so, no file
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual([t[:8] for _, t in o.run.boxes], ["文件写入失败:["], o.run)
                    self.assertEqual(o.opened, [])
                else:
                    self.assertExportFailed(o, clean)
                print("export  %-18s call %-5d rc %d  %s  %s" % (
                    op, at, o.run.rc, "no file" if o.data is None else "%d bytes" % len(o.data),
                    " | ".join(t for _, t in o.run.boxes) or "-"))
        for op in ("series", "date", "value", "find-date", "name", "goods-list", "find-board", "memory"):
            self.assertIn(op, seen)

    def test_basedata(self):
        clean = self.basedata()
        self.assertEqual(clean.run.rc, 0, clean.run)
        seen = []
        for op, at, o in self.runs(self.basedata):
            with self.subTest(op=op, at=at):
                self.assertSound(o)
                seen.append(op)
                self.assertEqual(o.left, ["ybdbase.dat"] if o.data is not None else [], o.run)  # no temporary
                if op in GIVING_BACK:
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(o.data, clean.data)
                else:
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual(o.run.boxes, [("错误", "Fail to write file")], o.run)
                    self.assertIsNone(o.data)
                print("command 2  %-18s call %-5d rc %d  %s" % (
                    op, at, o.run.rc, " | ".join(t for _, t in o.run.boxes) or "-"))
        for op in ("day-series", "count", "date", "value", "release", "goods-list", "free-goods-list",
                   "find-board", "find-goods", "full-code", "is-index", "market-tag"):
            self.assertIn(op, seen)


class OutOfMemory(FaultsBase):
    """A host whose address space is used up, for real: the run must fail as a failure."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Long enough that the run's buffer grows past 1 MiB: 200 securities over two years of days.
        cls.big = qeltest.generated_market(os.path.join(cls.root, "big"), 7, 200, 500)

    def run_big(self, *host):
        return self.export("--no-large-address", *host, boards=("内地股市\\沪深A股",), market=self.big,
                           first="2023-01-01", last="2024-12-31")

    def test_a_host_short_of_memory_completes_the_same_file_or_fails_visibly(self):
        clean = self.run_big()
        self.assertEqual(clean.run.rc, 0, clean.run)
        self.assertGreater(len(clean.data), 2 << 20)
        # The most the host can take, asked of a command that needs nothing more (a process with no room
        # at all is not what this test is about: Wine itself may stall in one).
        probe = qeltest.run_host("--no-large-address", "--reserve-mb", "4096", "info", market=self.big)
        m = re.search(r"^qelhost: reserved (\d+) of 4096 MiB$", probe.err, re.M)
        self.assertTrue(m, probe)
        most = int(m.group(1))
        # From a reserve that leaves room for the whole run to one that leaves none, halving to the edge:
        # relief and a second try keep the run whole as long as one day's series fit, so each run is the
        # same file or a failure that says so with whole rows (a failure mid-run is made on purpose by the
        # faults above), never a shorter file called done.
        low, high = most - 64, most - 4
        outcomes = set()
        while high - low > 1:
            mid = (low + high) // 2
            o = self.run_big("--reserve-mb", str(mid))
            print("reserve %d MiB of %d: rc %d, %s bytes" % (mid, most, o.run.rc, None if o.data is None else len(o.data)))
            self.assertSound(o)
            if o.run.rc == 0:
                self.assertEqual(o.data, clean.data)  # relief kept it whole: the same file
                self.assertEqual(len(o.opened), 1)
                low = mid
            else:
                self.assertEqual([b[1][:8] for b in o.run.boxes], ["文件写入失败:["], o.run)
                self.assertEqual(o.opened, [], o.run)
                if o.data is not None:
                    self.assertExportFailed(o, clean)
                high = mid
            outcomes.add(o.run.rc)
        self.assertEqual(outcomes, {0, 1}, "the edge lies between %d and %d MiB" % (low, high))
        # A reserve that leaves no room even to start: the user hears of it too.
        starved = self.run_big("--reserve-mb", str(most - 2))
        self.assertSound(starved)
        self.assertEqual([b[1][:8] for b in starved.run.boxes], ["文件写入失败:["], starved.run)
        self.assertEqual(starved.opened, [], starved.run)


if __name__ == "__main__":
    unittest.main()
