"""Command 2 through the simulated host on small markets; every file is read back with tools/ybdbase.

Drive D: belongs to the whole Wine prefix, so every test that uses it lives in this file and runs in turn."""
import csv
import datetime
import io
import os
import struct
import subprocess
import sys
import unittest

import qeltest

sys.path.insert(0, os.path.join(qeltest.REPO, "tools", "python"))
import ybdbase  # noqa: E402  the Python reader, beside the native one

YBDBASE = os.path.join(qeltest.BUILD, "native", "tools", "ybdbase")
NO_VALUE = -2147483648
BOARD_A = "内地股市\\沪深A股"
BOARD_B = "内地股市\\新行业板块指数"


def f32(text):
    """The binary32 value of a float the reader printed."""
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def dates(first, count, skip=()):
    """count day numbers from first (YYYYMMDD) on, consecutive calendar days, leaving out skip."""
    d = datetime.date(first // 10000, first // 100 % 100, first % 100)
    out = []
    while len(out) < count:
        n = d.year * 10000 + d.month * 100 + d.day
        if n not in skip:
            out.append(n)
        d += datetime.timedelta(days=1)
    return out


def bars(day_numbers, closes, opens=None, highs=None):
    opens = opens or closes
    highs = highs or [max(o, c) for o, c in zip(opens, closes)]
    return [(d, float(o), float(h), float(min(o, c)), float(c), 1000, 10000.0)
            for d, o, h, c in zip(day_numbers, opens, highs, closes)]


def trade(last_close, early=None):
    """Ten bars for the trade of bar 0: buy at bar 1's open of 10.0 (limit 10.2); bars 2..6 stay
    below the limit unless early = (bar, high, close); bar 7 closes at last_close."""
    closes = [9.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, last_close, 10.0, 10.0]
    highs = [9.0, 10.1, 10.1, 10.1, 10.1, 10.1, 10.1, max(10.1, last_close), 10.1, 10.1]
    if early:
        bar, high, close = early
        highs[bar], closes[bar] = high, close
    return closes, [9.0] + [10.0] * 9, highs


class BaseDataFile:
    """What ybdbase says about a written file."""

    def __init__(self, path):
        self.path = path
        info = subprocess.run([YBDBASE, "info", path], capture_output=True, text=True)
        self.info_rc, self.info = info.returncode, info.stdout + info.stderr
        fields = dict(l.split(": ", 1) for l in info.stdout.splitlines() if ": " in l and not l.startswith("head "))
        self.size = int(fields["size"].split()[0])
        self.dates = int(fields["dates"].split()[0])
        self.goods = int(fields["goods"])
        self.violations = int(fields["violations"])
        self.heads = []
        for line in info.stdout.splitlines():
            if line.startswith("head "):
                code, _, flag, _, count = line.split(": ", 1)[1].split()
                self.heads.append((code, int(flag), int(count)))
        dump = subprocess.run([YBDBASE, "dump", path], capture_output=True, text=True, check=True)
        self.items = {}  # head index -> rows
        for row in csv.DictReader(io.StringIO(dump.stdout)):
            item = {"date": int(row["date"].replace("-", "")), "close": f32(row["close"]),
                    "ret": f32(row["forward_return"]),
                    "change": [int(row["change_%d" % k]) for k in range(1, 7)],
                    "max": [int(row["max_change_%d" % k]) for k in range(1, 7)]}
            self.items.setdefault(int(row["head"]), []).append(item)

    def raw(self):
        """The file parsed here with its own offsets, independent of the reader's records."""
        with open(self.path, "rb") as f:
            data = f.read()
        magic, dates, goods = struct.unpack_from("<4sii", data, 0)
        heads = [struct.unpack_from("<21sii", data, 12 + 29 * i) for i in range(goods)]
        calendar = list(struct.unpack_from("<%dI" % dates, data, 12 + 29 * goods))
        offset, items = 12 + 29 * goods + 4 * dates, {}
        for i, (_, _, count) in enumerate(heads):
            for _ in range(count):
                row = struct.unpack_from("<iff6i6i", data, offset)
                offset += 60
                items.setdefault(i, []).append({"date": calendar[row[0]], "close": row[1], "ret": row[2],
                                                "change": list(row[3:9]), "max": list(row[9:15])})
        return magic, [(c.rstrip(b"\0").decode(), flag, n) for c, flag, n in heads], items, offset == len(data)

    def codes(self):
        return [h[0] for h in self.heads]

    def of(self, code, occurrence=0):
        index = [i for i, h in enumerate(self.heads) if h[0] == code][occurrence]
        return self.items.get(index, [])


class BaseDataCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(YBDBASE, os.X_OK):
            raise unittest.SkipTest("the native reader %s is not built" % YBDBASE)

    def run_basedata(self, market, tarvene=True, existing=None, link=None, options=()):
        """Command 2 with a fresh drive D: (its folder, an existing file or a link in the file's place)."""
        drive = qeltest.tmpdir("drive-d")
        self.addCleanup(qeltest.remove, drive)
        target = os.path.join(drive, "tarvene", "ybdbase.dat")
        if tarvene:
            os.makedirs(os.path.dirname(target))
        if existing is not None:
            with open(target, "wb") as f:
                f.write(existing)
        if link is not None:
            os.symlink(link, target)
        run = qeltest.run_host("basedata", *options, market=market, env={"QEL_DRIVE_D": drive})
        return run, target

    def market(self, name):
        folder = qeltest.tmpdir(name)
        self.addCleanup(qeltest.remove, folder)
        return qeltest.Market(folder)

    def assertWellFormed(self, f):
        self.assertEqual(f.info_rc, 0, f.info)
        self.assertEqual(f.violations, 0, f.info)
        total = sum(h[2] for h in f.heads)
        self.assertEqual(f.size, 12 + 29 * f.goods + 4 * f.dates + 60 * total)
        self.assertEqual(f.size, os.path.getsize(f.path))
        self.assertEqual(f.goods, len(f.heads))
        for index, (_, _, count) in enumerate(f.heads):
            self.assertEqual(len(f.items.get(index, [])), count)
        magic, heads, items, ends = f.raw()
        self.assertEqual((magic, heads, items, ends), (b"BDBY", f.heads, f.items, True))
        with ybdbase.open(f.path) as python:
            python.check()  # raises FormatError naming the first violation

    def test_a_full_market(self):
        calendar = dates(20040101, 20, skip={20040110})
        m = self.market("bd-full")
        m.goods("BR010Z", "基准", 0).goods("SHHQ000001", "上证指数", 1)
        trades = {"SHHQ600010": trade(10.5), "SHHQ600011": trade(9.0),
                  "SHHQ600012": trade(9.0, early=(3, 11.0, 2.0)),    # sells at bar 3 on the 0.2 rule
                  "SHHQ600013": trade(9.0, early=(3, 11.0, 8.0))}    # 8.0 is not below a fifth: held
        for code in trades:
            m.goods(code, "交易" + code[-2:])
        m.goods("SHHQ600020", "变化").goods("SHHQ600021", "最大").goods("SZHQ000002", "两板")
        m.goods("SHHQ600030", "无日线").goods("SZHQ300001", "后上市")
        m.board(BOARD_A, list(trades) + ["SHHQ600020", "SHHQ600021", "SZHQ000002", "SHHQ600030", "SHHQ000001"])
        m.board(BOARD_B, ["SZHQ000002", "SZHQ300001"])
        m.day("BR010Z", bars(calendar, [100.0 + i for i in range(20)]))
        m.day("SHHQ000001", bars([20031230, 20031231] + calendar, [3000.0 + 7 * i for i in range(22)]))
        for code, (closes, opens, highs) in trades.items():
            m.day(code, bars(calendar[:10], closes, opens, highs))
        m.day("SHHQ600020", bars(calendar[:6], [10.0, 9.5, 11.0, 12.34, 0.0, 10.0]))
        q = [0.03, -0.0101, 0.05, 0.02, 0.0, 0.06]  # nChange 300, -100, 500, 200, 0, 600 for bar 6
        m.day("SHHQ600021", bars(calendar[:7], [100.0 / (1 + q[5 - i]) for i in range(6)] + [100.0]))
        m.day("SZHQ000002", bars(dates(20040101, 20), [20.0 + (i % 5) * 0.37 for i in range(20)]))
        # 20040110 is no trading date of the benchmark, 20040125 lies after its last one.
        m.day("SZHQ300001", bars([20040108, 20040109, 20040110, 20040111, 20040125], [5.0, 5.5, 6.0, 6.6, 7.0]))
        run, path = self.run_basedata(m.write())
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(run.boxes, [])
        self.assertEqual([os.path.realpath(l) for l in run.lines], [os.path.realpath(path)])
        self.assertEqual(os.listdir(os.path.dirname(path)), ["ybdbase.dat"])  # nothing beside it
        f = BaseDataFile(path)
        self.assertWellFormed(f)

        self.assertEqual(f.codes(), ["BR010Z", "SHHQ000001", "SHHQ600010", "SHHQ600011", "SHHQ600012", "SHHQ600013",
                                     "SHHQ600020", "SHHQ600021", "SZHQ000002", "SHHQ600030", "SHHQ000001",
                                     "SZHQ000002", "SZHQ300001"])
        self.assertEqual([h[1] for h in f.heads], [1, 1] + [0] * 8 + [1, 0, 0])  # BR01 tag, index query
        with open(path, "rb") as raw:
            head0 = raw.read(12 + 29)[12:]
        self.assertEqual(head0[:21], b"BR010Z" + bytes(15))

        self.assertEqual(f.dates, 20)  # 20031230 and 20031231 left out, 20040101 taken in
        self.assertEqual([i["date"] for i in f.of("SHHQ000001")], calendar)

        for code, want in (("SHHQ600010", 5.0), ("SHHQ600011", -10.0), ("SHHQ600012", -80.0), ("SHHQ600013", -10.0)):
            items = f.of(code)
            self.assertEqual(items[0]["ret"], want, code)
            self.assertEqual([i["ret"] for i in items[-2:]], [-200.0, -200.0], code)
        for code in f.codes():
            if f.of(code):
                self.assertEqual(f.of(code)[-1]["ret"], -200.0, code)

        changes = [i["change"][0] for i in f.of("SHHQ600020")]
        self.assertEqual(changes[1], -499)   # 9.5 against 10.0
        self.assertEqual(changes[3], 1218)   # 12.34 against 11.0
        self.assertEqual(changes[5], NO_VALUE)  # against an earlier close of 0
        self.assertEqual(f.of("SHHQ600020")[0]["change"], [NO_VALUE] * 6)  # no earlier bar
        last = f.of("SHHQ600021")[6]
        self.assertEqual(last["change"], [300, -100, 500, 200, 0, 600])
        self.assertEqual(last["max"], [300, 300, 500, 500, 500, 600])

        self.assertEqual(f.of("SZHQ000002", 0), f.of("SZHQ000002", 1))
        self.assertEqual(f.of("SHHQ000001", 0), f.of("SHHQ000001", 1))
        self.assertEqual(len(f.of("SZHQ000002")), 19)  # 20040110 skipped: not in the calendar
        self.assertEqual(f.of("SHHQ600030"), [])

        late = f.of("SZHQ300001")
        self.assertEqual([i["date"] for i in late], [20040108, 20040109, 20040111])
        self.assertEqual(late[0]["change"], [NO_VALUE] * 6)
        self.assertEqual(late[1]["change"][1:], [NO_VALUE] * 5)
        self.assertEqual(late[2]["change"][2], 3200)  # 6.6 against 5.0: earlier bars count by series position
        self.assertEqual(late[2]["change"][3:], [NO_VALUE] * 3)

    def test_missing_first_entry_and_board_replace_an_existing_file(self):
        m = self.market("bd-partial")
        m.goods("SHHQ000001", "上证指数", 1).goods("SZHQ000005", "一只")
        m.board(BOARD_A, ["SZHQ000005"])  # the second board does not exist
        m.day("SHHQ000001", bars(dates(20040101, 3), [1.0, 2.0, 3.0]))
        m.day("SZHQ000005", bars(dates(20040101, 3), [4.0, 5.0, 6.0]))
        run, path = self.run_basedata(m.write(), existing=b"\xff" * 5000)
        self.assertEqual(run.rc, 0, run)
        f = BaseDataFile(path)
        self.assertWellFormed(f)
        self.assertEqual(f.codes(), ["SHHQ000001", "SZHQ000005"])
        self.assertEqual(f.size, 12 + 29 * 2 + 4 * 3 + 60 * 6)

    def test_benchmark_missing_or_too_old_leaves_the_existing_file(self):
        old = ybdbase.format.MAGIC + bytes(8)
        missing = self.market("bd-nobench")
        missing.goods("SZHQ000005", "一只").board(BOARD_A, ["SZHQ000005"])
        missing.day("SZHQ000005", bars(dates(20040101, 3), [4.0, 5.0, 6.0]))
        too_old = self.market("bd-oldbench")
        too_old.goods("BR010Z", "基准").goods("SHHQ000001", "上证指数", 1)
        too_old.day("SHHQ000001", bars(dates(20031229, 3), [1.0, 2.0, 3.0]))
        for m in (missing, too_old):
            run, path = self.run_basedata(m.write(), existing=old)
            self.assertEqual(run.rc, 1, run)
            self.assertEqual(run.boxes, [("错误", "Fail to find SHHQ000001")])
            self.assertEqual(run.lines, [])  # the old file is no result of this run
            with open(path, "rb") as f:
                self.assertEqual(f.read(), old)

    def test_dates_out_of_order_are_refused_and_the_old_file_stays_whole(self):
        # The host answers every series' dates mirrored, the benchmark's too: a calendar that falls,
        # which no reader accepts. The run says so and keeps the file of the run before.
        m = self.market("bd-mirrored")
        m.goods("BR010Z", "基准").goods("SHHQ000001", "上证指数", 1).goods("SZHQ000005", "一只")
        m.board(BOARD_A, ["SZHQ000005"])
        m.day("SHHQ000001", bars(dates(20040101, 30), [1.0 + i for i in range(30)]))
        m.day("SZHQ000005", bars(dates(20040105, 20), [4.0 + i % 3 for i in range(20)]))
        market = m.write()
        run, path = self.run_basedata(market)
        self.assertEqual((run.rc, run.boxes), (0, []), run)
        self.assertWellFormed(BaseDataFile(path))
        with open(path, "rb") as f:
            old = f.read()
        run, path = self.run_basedata(market, existing=old, options=("--fault", "dates-out-of-order"))
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(run.boxes, [("错误", "Fail to write file")])
        self.assertEqual(run.lines, [])
        self.assertEqual(os.listdir(os.path.dirname(path)), ["ybdbase.dat"])  # no temporary beside it
        f = BaseDataFile(path)
        self.assertWellFormed(f)
        with open(path, "rb") as raw:
            self.assertEqual(raw.read(), old)
        qeltest.assert_no_leaks(self, run)

    def test_missing_folder_shows_fail_to_open(self):
        m = self.market("bd-nofolder")
        m.goods("SHHQ000001", "上证指数", 1).day("SHHQ000001", bars(dates(20040101, 3), [1.0, 2.0, 3.0]))
        run, path = self.run_basedata(m.write(), tarvene=False)
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(run.boxes, [("错误", "Fail to open file")])
        self.assertEqual(run.lines, [])
        self.assertFalse(os.path.exists(os.path.dirname(path)))  # the folder is not created

    def test_a_full_disk_keeps_the_previous_file_whole(self):
        m = self.market("bd-full-disk")
        m.goods("SHHQ000001", "上证指数", 1)
        m.day("SHHQ000001", bars(dates(20040101, 1500), [1.0 + i % 7 for i in range(1500)]))  # 90,000 bytes of items
        old = ybdbase.format.MAGIC + bytes(8) + bytes(range(256)) * 32  # 8 KiB: room for it, not for the new file
        drive = qeltest.tmpdir("drive-d-full")
        self.addCleanup(qeltest.remove, drive)
        tarvene = os.path.join(drive, "tarvene")
        os.makedirs(tarvene)
        with qeltest.tmpfs(tarvene, "64k") as mounted:
            if not mounted:
                self.skipTest("no tmpfs mount here")
            with open(os.path.join(tarvene, "ybdbase.dat"), "wb") as f:
                f.write(old)
            run = qeltest.run_host("basedata", market=m.write(), env={"QEL_DRIVE_D": drive})
            self.assertEqual(run.rc, 1, run)
            self.assertEqual(run.boxes, [("错误", "Fail to write file")])
            self.assertEqual(run.lines, [])
            self.assertEqual(os.listdir(tarvene), ["ybdbase.dat"])  # the temporary file is gone
            with open(os.path.join(tarvene, "ybdbase.dat"), "rb") as f:
                self.assertEqual(f.read(), old)
            qeltest.assert_no_leaks(self, run)

    def test_the_final_path_is_checked_before_any_series_is_read(self):
        # No benchmark either: "Fail to open file" still comes first, as the open came first.
        m = self.market("bd-blocked")
        m.goods("SZHQ000005", "一只").board(BOARD_A, ["SZHQ000005"])
        m.day("SZHQ000005", bars(dates(20040101, 3), [4.0, 5.0, 6.0]))
        market = m.write()
        old = ybdbase.format.MAGIC + bytes(8)
        cases = [
            ("a folder in the way", None, ()),
            ("a read-only file", 0o444, ()),
            ("a file another program holds", 0o644, ("--hold-file", "d:\\tarvene\\ybdbase.dat")),
        ]
        for what, mode, options in cases:
            with self.subTest(what):
                drive = qeltest.tmpdir("drive-d-blocked")
                self.addCleanup(qeltest.remove, drive)
                tarvene = os.path.join(drive, "tarvene")
                target = os.path.join(tarvene, "ybdbase.dat")
                if mode is None:
                    os.makedirs(target)
                else:
                    os.makedirs(tarvene)
                    with open(target, "wb") as f:
                        f.write(old)
                    os.chmod(target, mode)
                run = qeltest.run_host("basedata", *options, market=market, env={"QEL_DRIVE_D": drive})
                self.assertEqual(run.rc, 1, run)
                self.assertEqual(run.boxes, [("错误", "Fail to open file")])
                self.assertEqual(qeltest.leak_counts(run)["series"], (0, 0))  # before any series
                self.assertEqual(os.listdir(tarvene), ["ybdbase.dat"])
                if mode is not None:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), old)
                    self.assertEqual(os.stat(target).st_mode & 0o777, mode)

    def test_a_killed_run_leaves_the_old_file_and_the_next_run_leaves_no_temporary(self):
        market = qeltest.generated_market(qeltest.tmpdir("bd-killed"), 5, 2000, 4000)  # 480 MB
        drive = qeltest.tmpdir("drive-d-killed")
        self.addCleanup(qeltest.remove, drive)
        tarvene = os.path.join(drive, "tarvene")
        os.makedirs(tarvene)
        target = os.path.join(tarvene, "ybdbase.dat")
        # A killed wrapper cannot remove its private prefix or Wine's server folder for it: they go to a
        # test folder, not /tmp.
        env = dict(os.environ, BUILD_DIR=qeltest.BUILD, QEL_DRIVE_D=drive, TMPDIR=qeltest.tmpdir("bd-killed-temp"))
        run = qeltest.run_host("basedata", market=market, env={"QEL_DRIVE_D": drive}, timeout=600)
        self.assertEqual(run.rc, 0, run)
        with open(target, "rb") as f:
            whole = f.read()
        temp = os.path.join(tarvene, "ybdbase.dat.tmp")
        # Five moments: before the temporary exists, just made, a tenth, half and nine tenths written.
        for share in (None, 0.0, 0.1, 0.5, 0.9):
            with self.subTest(share=share):
                if os.path.exists(temp):
                    os.remove(temp)  # each kill meets its own moment
                def written(share=share):
                    return os.path.exists(temp) and os.path.getsize(temp) >= share * len(whole)
                qeltest.kill_at(self, [qeltest.QELHOST, "--market", market, "basedata"], env,
                                None if share is None else written)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), whole)
                self.assertLessEqual(set(os.listdir(tarvene)), {"ybdbase.dat", "ybdbase.dat.tmp"})
        run = qeltest.run_host("basedata", market=market, env={"QEL_DRIVE_D": drive}, timeout=600)
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(os.listdir(tarvene), ["ybdbase.dat"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), whole)

    def test_after_a_failed_initialize_command_2_does_nothing_and_says_nothing(self):
        m = self.market("bd-unbound")
        m.goods("SHHQ000001", "上证指数", 1).day("SHHQ000001", bars(dates(20040101, 3), [1.0, 2.0, 3.0]))
        old = ybdbase.format.MAGIC + bytes(8)
        for service in ("59", "94"):
            with self.subTest(service=service):
                run, path = self.run_basedata(m.write(), existing=old, options=("--no-service", service))
                self.assertEqual((run.rc, run.boxes, run.lines), (2, [], []), run)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), old)


if __name__ == "__main__":
    unittest.main()
