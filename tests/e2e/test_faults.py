"""A host that misbehaves on purpose (qelhost --fault) and one that runs out of memory (--reserve-mb,
--no-large-address), through both commands: no crash, no hang, no leak; a clear message, or a file whose
every row is right and that the project's readers take. Every fault of the host's table is made to fire
through the runs that call its operation, and each run proves it fired: the host says at exit how often
the operation was called and how often the fault was raised."""
import concurrent.futures
import os
import re
import subprocess
import sys
import unittest
import warnings

import qeltest

sys.path.insert(0, os.path.join(qeltest.REPO, "tools", "python"))
import ybdbase  # noqa: E402

YBDBASE = os.path.join(qeltest.BUILD, "native", "tools", "ybdbase")
BOARD_A = "内地股市\\沪深A股"
BOARD_B = "内地股市\\新行业板块指数"
HEADER = ybdbase.format.EXPORT_HEADER + ",CLOSE,MA(3)"
ARGS = "CLOSE,MA(3),"
NON_FINITE = {b"nan", b"inf", b"-inf"}
PARALLEL = 3  # host runs at once: each is a process of its own, and most of a run is Wine starting
# The runs the host's table names, each as this file makes it.
EXPORT_RUNS = ("export-daily", "export-intraday")
RUNS = EXPORT_RUNS + ("basedata",)
NEVER = "%d" % (10 ** 15)  # a call no run reaches: the fault counts calls and fires at none


def make_market(folder):
    """The benchmark, two boards that share a member, 40 trading days each, one-minute bars on three."""
    m = qeltest.Market(folder)
    codes = ["SHHQ000001", "SHHQ600000", "SZHQ000002", "SHHQ600036"]
    for k, code in enumerate(codes):
        m.goods(code, "股%d" % k, 1 if k == 0 else 0)
        rows = []
        for i, d in enumerate(qeltest.weekdays(20240102, 40)):
            c = 10.0 + k + ((i * 7 + k) % 11) * 0.125
            rows.append((d, c, c + 0.25, c - 0.25, c, 1000 + i, (1000 + i) * c))
        m.day(code, rows)
        minutes = []
        for i, d in enumerate(qeltest.weekdays(20240102, 3)):
            for j, t in enumerate(("093100", "093200", "093300", "093400")):
                c = 10.0 + k + (i * 4 + j) * 0.25
                minutes.append((d, t, c, c + 0.125, c - 0.125, c, 10 + j, (10 + j) * c))
        m.min1(code, minutes)
    m.board(BOARD_A, ["SHHQ600000", "SZHQ000002"]).board(BOARD_B, ["SZHQ000002", "SHHQ600036"])
    return m.write()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def is_subsequence(lines, reference):
    it = iter(reference)
    return all(any(line == r for r in it) for line in lines)


def host_faults():
    """The host's fault table: {name: the runs that call its operation}, as qelhost --faults lists it."""
    run = qeltest.run_host("--faults")
    assert run.rc == 0, run
    table = {}
    for line in run.lines:
        name, runs, _ = line.split("\t")
        table[name] = set() if runs == "none" else set(runs.split(","))
    return table


FAULTS = host_faults()
# The operations a host hears of last for an object: one that throws after taking it back leaves a whole file.
GIVING_BACK = {"release-throws", "free-goods-list-throws"}


def fault_report(run):
    """(calls of the faulty operation, faults raised) from the host's report at exit, or None."""
    m = re.search(r"^fault: the operation was called (\d+) times, the fault raised (\d+) times$", run.err, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


class Outcome:
    """One command's run: the host's answer, the file it left (export or base data) and the shell's log."""

    def __init__(self, kind, run, path, opened, left=None):
        self.kind, self.run, self.path, self.opened, self.left = kind, run, path, opened, left
        self.data = read(path) if path else None
        self.text = kind != "basedata"
        self.lines = self.data.split(b"\r\n")[:-1] if self.data is not None and self.text else None
        self.report = fault_report(run)


class FaultsBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = qeltest.tmpdir("faults")
        cls.market = make_market(os.path.join(cls.root, "market"))

    def export(self, *host, period="日线", boards=(BOARD_A, BOARD_B), picks=(), market=None, first="2024-01-01",
               last="2024-02-29", timeout=300, kind="export-daily"):
        work = qeltest.tmpdir("faults-export")
        self.addCleanup(qeltest.remove, work)
        out, log = os.path.join(work, "out"), os.path.join(work, "opened.txt")
        os.makedirs(out)
        argv = list(host) + ["export", "--period", period, "--from", first, "--to", last, "--args", ARGS,
                             "--folder", out, "--type", ".csv", "--boards", "".join(b + "," for b in boards)]
        for p in picks:
            argv += ["--pick-board", p]
        run = qeltest.run_host(argv[0], *argv[1:], market=market or self.market,
                               home=os.path.join(work, "home"), env={"QEL_OPEN_LOG": log}, timeout=timeout)
        files = os.listdir(out)
        self.assertLessEqual(len(files), 1, run)
        opened = read(log).decode("utf-8").splitlines() if os.path.exists(log) else []
        return Outcome(kind, run, os.path.join(out, files[0]) if files else None, opened)

    def basedata(self, *host):
        drive = qeltest.tmpdir("faults-drive-d")
        self.addCleanup(qeltest.remove, drive)
        tarvene = os.path.join(drive, "tarvene")
        os.makedirs(tarvene)
        target = os.path.join(tarvene, "ybdbase.dat")
        argv = list(host) + ["basedata"]
        run = qeltest.run_host(argv[0], *argv[1:], market=self.market, env={"QEL_DRIVE_D": drive})
        return Outcome("basedata", run, target if os.path.exists(target) else None, [], sorted(os.listdir(tarvene)))

    def run_as(self, kind, *host):
        """One run of the kind the host's fault table names."""
        if kind == "export-daily":
            return self.export(*host)
        if kind == "export-intraday":
            return self.export(*host, period="1分钟", first="2024-01-01", last="2024-01-05", kind=kind)
        if kind == "basedata":
            return self.basedata(*host)
        if kind == "pick-board":
            return self.export(*host, boards=(), picks=(BOARD_A,), kind=kind)
        self.fail("no run of the kind %s" % kind)

    def runs_at_once(self, jobs):
        """run_as(kind, *host) for each (kind, host) of jobs, PARALLEL at a time; the outcomes in order."""
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            return list(pool.map(lambda job: self.run_as(job[0], *job[1]), jobs))

    def assertReadsBack(self, o):
        """The file the run left is one the project's readers take, whatever the run's exit code."""
        if o.data is None:
            return
        if o.text:
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # a cut last line is a file the run left broken
                try:
                    ybdbase.read_export(o.path)
                except Exception as e:  # noqa: BLE001 - whatever the reader raises is a rejection
                    self.fail("read_export rejects the file the run left: %r; %s" % (e, o.run))
        else:
            info = subprocess.run([YBDBASE, "info", o.path], capture_output=True, text=True)
            self.assertEqual(info.returncode, 0, "ybdbase info rejects the file the run left:\n%s%s%s" % (
                info.stdout[-3000:], info.stderr, o.run))

    def assertSound(self, o):
        """What holds for every run, whatever the host did."""
        self.assertIn(o.run.rc, (0, 1, 2), o.run)  # no crash, no leak (3), the usage was right (4)
        qeltest.assert_no_leaks(self, o.run)
        if o.text and o.data:
            self.assertTrue(o.data.endswith(b"\r\n"), o.data[-80:])
        if o.left is not None:
            self.assertEqual(o.left, ["ybdbase.dat"] if o.data is not None else [], o.run)  # no temporary
        if any(text.startswith("文件写入失败:[") for _, text in o.run.boxes):
            self.assertEqual(o.opened, [], o.run)
        self.assertReadsBack(o)

    def assertFired(self, o, times=None):
        """The planted fault misbehaved in this run (times: exactly that often)."""
        self.assertIsNotNone(o.report, o.run)
        calls, raised = o.report
        if times is None:
            self.assertGreater(raised, 0, "the fault never fired (%d calls): %s" % (calls, o.run))
        else:
            self.assertEqual(raised, times, "the fault fired %d times in %d calls: %s" % (raised, calls, o.run))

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

    def clean_runs(self, kinds):
        """{kind: the run without a fault}, each asserted clean."""
        clean = dict(zip(kinds, self.runs_at_once([(k, ()) for k in kinds])))
        for kind, o in clean.items():
            self.assertEqual(o.run.rc, 0, (kind, o.run))
            self.assertSound(o)
        return clean


_calls = {}  # (fault, kind) -> calls of its operation in a run where it never fires


def calls_of(test, pairs):
    """How often a run of each kind calls each fault's operation, from runs where it never fires; the runs
    are made once for the whole file."""
    todo = sorted(set(pairs) - set(_calls))
    for (fault, kind), o in zip(todo, test.runs_at_once([(k, ("--fault", "%s:%s" % (f, NEVER))) for f, k in todo])):
        with test.subTest(probe=fault, run=kind):
            test.assertSound(o)
            test.assertIsNotNone(o.report, o.run)
            test.assertEqual(o.report[1], 0, o.run)
        _calls[(fault, kind)] = o.report[0] if o.report else None
    return {p: _calls[p] for p in pairs}


class FaultTable(FaultsBase):
    def test_each_fault_names_every_run_that_calls_its_operation_and_only_those(self):
        # The table is what the tests below run each fault through: a run it leaves out is a fault never
        # tested there, and one it names in vain a test of a fault that cannot fire.
        self.assertGreater(len(FAULTS), 30)
        calls = calls_of(self, [(f, k) for f in FAULTS for k in RUNS])
        for fault, runs in sorted(FAULTS.items()):
            self.assertLessEqual(runs, set(RUNS) | {"pick-board"}, fault)
            for kind in RUNS:
                with self.subTest(fault=fault, run=kind):
                    self.assertIsNotNone(calls[(fault, kind)])
                    self.assertEqual(calls[(fault, kind)] > 0, kind in runs,
                                     "%s: the operation was called %d times" % (kind, calls[(fault, kind)]))
        picked = calls_of(self, [(f, "pick-board") for f, runs in FAULTS.items() if "pick-board" in runs])
        for (fault, _), n in picked.items():
            self.assertGreater(n, 0, fault)


class HostFaults(FaultsBase):
    # fault, what an export must show, what command 2 must show; None: that command does not call it
    CASES = [
        ("series-null", "header only", None),
        ("series-null:2", "subset", None),
        ("series-throws:2", "failed", None),
        ("series-throws", "failed", None),
        ("goods-list-negative", "header only", "sound"),
        ("goods-list-missing", "header only", "sound"),
        ("goods-list-null-entries", "subset", "sound"),
        ("find-board-fails", "message", "sound"),
        ("find-goods-fails", None, "message"),
        ("find-indicator-fails", "message", None),
        ("dates-out-of-order", "whole lines", "sound"),
        ("dates-out-of-order:7", "whole lines", "sound"),
        ("values-non-finite", "values", "sound"),
        ("values-non-finite:5", "values", "sound"),
        ("memory-full", "same", None),
    ]

    def test_the_cases_cover_every_fault_that_answers_wrongly_through_the_runs_that_call_it(self):
        named = {fault.split(":")[0] for fault, _, _ in self.CASES}
        self.assertLessEqual(named, set(FAULTS))
        wrong_answers = {f for f, runs in FAULTS.items() if not f.endswith("-throws") and runs != {"pick-board"}}
        self.assertEqual(wrong_answers - named, set(), "faults of the host that no case makes")
        for fault, export_shows, base_shows in self.CASES:
            runs = FAULTS[fault.split(":")[0]]
            with self.subTest(fault=fault):
                self.assertEqual(export_shows is not None, bool(runs & set(EXPORT_RUNS)), runs)
                self.assertEqual(base_shows is not None, "basedata" in runs, runs)

    def test_each_fault_through_the_runs_that_call_it(self):
        clean = self.clean_runs(RUNS)
        self.assertGreater(len(clean["export-daily"].lines), 40)
        self.assertGreater(len(clean["export-intraday"].lines), 12)
        header = HEADER.encode("gbk")
        jobs, shows = [], []
        for fault, export_shows, base_shows in self.CASES:
            for kind in sorted(FAULTS[fault.split(":")[0]] & set(RUNS)):
                jobs.append((kind, ("--fault", fault)))
                shows.append((fault, export_shows if kind != "basedata" else base_shows))
        for (kind, _), (fault, want), o in zip(jobs, shows, self.runs_at_once(jobs)):
            with self.subTest(fault=fault, run=kind):
                self.assertSound(o)
                self.assertFired(o, 1 if ":" in fault else None)
                if kind == "basedata":
                    self.check_base_data(o, want, clean[kind])
                else:
                    self.check_export(o, want, clean[kind], header)

    def check_export(self, o, shows, clean, header):
        if shows == "failed":
            self.assertExportFailed(o, clean)
        elif shows == "message":
            self.assertEqual(o.run.rc, 1, o.run)
            self.assertEqual(len(o.run.boxes), 1, o.run)
            self.assertTrue(o.run.boxes[0][1].endswith("]不存在。"), o.run.boxes)
            self.assertIsNone(o.data)
        else:
            self.assertEqual(o.run.rc, 0, o.run)
            self.assertEqual(len(o.opened), 1, o.run)
            self.assertEqual(o.lines[0], header)
            if shows == "same":
                self.assertEqual(o.data, clean.data)
            elif shows == "header only":
                self.assertEqual(o.lines, [header])
            elif shows == "subset":
                self.assertLess(len(o.lines), len(clean.lines))
                self.assertTrue(is_subsequence(o.lines, clean.lines), o.data)
            elif shows == "values":  # the rows of the clean file, where a value may be odd
                self.assertEqual(len(o.lines), len(clean.lines))
                odd = 0
                for got, want in zip(o.lines, clean.lines):
                    for g, w in zip(got.split(b","), want.split(b",")):
                        odd += g != w
                        self.assertTrue(g == w or g in NON_FINITE, (got, want))
                self.assertGreater(odd, 0)
            else:  # the host's dates lie: nothing to compare with but the form of every line
                for line in o.lines[1:]:
                    self.assertEqual(line.count(b","), header.count(b","), line)

    def check_base_data(self, o, shows, clean):
        if shows == "same":
            self.assertEqual(o.run.rc, 0, o.run)
            self.assertEqual(o.data, clean.data)
        elif shows == "message":
            self.assertEqual(o.run.rc, 1, o.run)
            self.assertEqual([c for c, _ in o.run.boxes], ["错误"], o.run)
        else:  # a file of the form, or a message
            self.assertIn(o.run.rc, (0, 1), o.run)
            if o.run.rc == 1:
                self.assertEqual([c for c, _ in o.run.boxes], ["错误"], o.run)
            else:
                self.assertIsNotNone(o.data)

    def test_board_picker_name_without_terminator(self):
        self.assertEqual(FAULTS["board-name-unterminated"], {"pick-board"})
        o = self.run_as("pick-board", "--fault", "board-name-unterminated")
        self.assertSound(o)
        self.assertFired(o)
        self.assertEqual(o.run.rc, 1, o.run)
        self.assertEqual(len(o.run.boxes), 1, o.run)
        text = o.run.boxes[0][1]
        m = re.match(r"^板块名称:\[(.*)\]不存在。$", text)
        self.assertTrue(m, text)
        self.assertLessEqual(len(m.group(1).encode("gbk")), 255)  # cut at the buffer, nothing past it
        self.assertIsNone(o.data)


THROWING = sorted(f for f in FAULTS if f.endswith("-throws"))


class HostThrows(FaultsBase):
    """A host built by another compiler throws its exceptions as structured exception 0xE06D7363: any
    operation, at its first call or in the middle of a run, through every run that calls it. Each run ends
    with the clean run's file or with a failure that says so, whole rows kept and nothing left behind."""

    def throwing_runs(self, kinds):
        """(fault, kind, call, outcome) for every operation a run of those kinds calls, thrown at its first
        call and in the middle of the run."""
        self.assertLessEqual(GIVING_BACK, set(THROWING))
        pairs = [(f, k) for f in THROWING for k in kinds if k in FAULTS[f]]
        self.assertTrue(pairs)
        calls = calls_of(self, pairs)
        jobs = []
        for fault, kind in pairs:
            with self.subTest(fault=fault, run=kind):
                self.assertGreater(calls[(fault, kind)] or 0, 0, "the table names a run that never calls it")
                for at in sorted({1, calls[(fault, kind)] // 2 + 1}):
                    jobs.append((fault, kind, at))
        outcomes = self.runs_at_once([(k, ("--fault", "%s:%d" % (f, at))) for f, k, at in jobs])
        return [job + (o,) for job, o in zip(jobs, outcomes)]

    def test_export(self):
        clean = self.clean_runs(EXPORT_RUNS)
        for fault, kind, at, o in self.throwing_runs(EXPORT_RUNS):
            with self.subTest(fault=fault, run=kind, at=at):
                self.assertSound(o)
                self.assertFired(o, 1)
                if fault in GIVING_BACK or o.run.rc == 0:  # the whole file, or (below) a failure that says so
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(o.data, clean[kind].data)
                    self.assertEqual(len(o.opened), 1)
                elif o.data is None:  # thrown at OK, on the dialog's thread: said so, no file
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual([t[:8] for _, t in o.run.boxes], ["文件写入失败:["], o.run)
                    self.assertEqual(o.opened, [])
                else:
                    self.assertExportFailed(o, clean[kind])
                print("%-15s %-24s call %-5d rc %d  %s  %s" % (
                    kind, fault, at, o.run.rc, "no file" if o.data is None else "%d bytes" % len(o.data),
                    " | ".join(t for _, t in o.run.boxes) or "-"))

    def test_basedata(self):
        clean = self.clean_runs(("basedata",))["basedata"]
        for fault, kind, at, o in self.throwing_runs(("basedata",)):
            with self.subTest(fault=fault, at=at):
                self.assertSound(o)
                self.assertFired(o, 1)
                if fault in GIVING_BACK:
                    self.assertEqual(o.run.rc, 0, o.run)
                    self.assertEqual(o.data, clean.data)
                else:
                    self.assertEqual(o.run.rc, 1, o.run)
                    self.assertEqual(o.run.boxes, [("错误", "Fail to write file")], o.run)
                    self.assertIsNone(o.data)
                print("basedata  %-24s call %-5d rc %d  %s" % (
                    fault, at, o.run.rc, " | ".join(t for _, t in o.run.boxes) or "-"))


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
