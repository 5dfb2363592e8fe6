"""The Python package on files made here: missing values in every form, the pandas shapes, files that
change while open, the export reader's text rules, the program form and the installed package.

YBDBASE_NATIVE names the native reader (the ctest registration passes it); tests that compare with it
skip without it."""
import doctest
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
import pandas as pd

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(PACKAGE))
sys.path.insert(0, PACKAGE)
import ybdbase  # noqa: E402

NATIVE = os.environ.get("YBDBASE_NATIVE", "")
NO_VALUE = ybdbase.NO_VALUE
SYSTEM_PYTHON = "/usr/bin/python3"  # where scripts/setup installs numpy and pandas


def items_of(date_index, close, forward_return, change):
    """Item records; max_change is made the running maximum of change, as the writer makes it."""
    out = np.zeros(len(date_index), ybdbase.RAW_ITEM)
    out["date_index"], out["close"], out["forward_return"] = date_index, close, forward_return
    out["change"] = change
    out["max_change"] = np.maximum.accumulate(np.asarray(change, np.int32), axis=1)
    return out


def base_data_bytes(days, heads):
    """A whole file: days as YYYYMMDD, heads as (code, index flag, item records)."""
    data = b"BDBY" + struct.pack("<ii", len(days), len(heads))
    for code, flag, items in heads:
        data += code.encode("gbk").ljust(21, b"\0") + struct.pack("<ii", flag, len(items))
    data += np.asarray(days, "<u4").tobytes()
    return data + b"".join(items.tobytes() for _, _, items in heads)


def walk(count, seed, start=0):
    """count items on consecutive calendar days from start: closes, markers where the writer puts them."""
    rng = np.random.default_rng(seed)
    change = rng.integers(-900, 900, (count, 6)).astype(np.int32)
    for k in range(6):
        change[:k + 1, k] = NO_VALUE        # fewer than k + 1 earlier bars
    ret = rng.uniform(-9, 9, count).astype(np.float32)
    ret[-2:] = ybdbase.NO_FORWARD_RETURN    # the last two bars never trade
    return items_of(np.arange(start, start + count), rng.uniform(5, 50, count).astype(np.float32), ret, change)


DAYS = [20240102, 20240103, 20240104, 20240105, 20240108, 20240109, 20240110, 20240111, 20240112, 20240115]
# SHHQ000001 twice (a fixed entry and a board member), one security that starts late, one with no items.
HEADS = [("SHHQ000001", 1, walk(10, 1)), ("SHHQ600000", 0, walk(10, 2)), ("SZHQ300750", 0, walk(4, 3, start=6)),
         ("SZHQ000002", 0, walk(0, 4)), ("SHHQ000001", 1, walk(10, 1))]


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ybdbase-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def small(self):
        return self.write("ybdbase.dat", base_data_bytes(DAYS, HEADS))


class MissingValues(Folder):
    """"No value" and "no trade" are missing in every form unless raw=True asks for the markers."""

    def test_markers_are_missing_in_every_form_and_kept_only_by_raw(self):
        with ybdbase.open(self.small()) as f:
            raw = np.concatenate([f.items(i, raw=True) for i in range(len(f))])
            no_value = raw["change"][:, 0] == NO_VALUE
            no_trade = raw["forward_return"] == np.float32(ybdbase.NO_FORWARD_RETURN)
            self.assertTrue(no_value.any() and no_trade.any())
            def items(**kw):
                return (np.ma.concatenate if kw.get("masked") else np.concatenate)([f.items(i, **kw) for i in range(len(f))])

            def frames(field):
                return np.concatenate([f.frame(head=i)[field].isna().to_numpy() for i in range(len(f))])

            plain, percent, masked = items(), items(percent=True), items(masked=True)
            cases = [  # form, its change_1 missing, its forward_return missing
                ("items", np.isnan(plain["change"][:, 0]), np.isnan(plain["forward_return"])),
                ("items percent", np.isnan(percent["change"][:, 0]), np.isnan(percent["forward_return"])),
                ("items masked", masked["change"].mask[:, 0], masked["forward_return"].mask),
                ("to_frame", f.to_frame()["change_1"].isna().to_numpy(), f.to_frame()["forward_return"].isna().to_numpy()),
                ("to_frame percent", f.to_frame(percent=True)["change_1"].isna().to_numpy(),
                 f.to_frame(percent=True)["forward_return"].isna().to_numpy()),
                ("frame", frames("change_1"), frames("forward_return")),
            ]
            for what, change_missing, return_missing in cases:
                with self.subTest(form=what):
                    np.testing.assert_array_equal(change_missing, no_value)
                    np.testing.assert_array_equal(return_missing, no_trade)
            frame = f.to_frame(raw=True)
            np.testing.assert_array_equal(frame["change_1"].to_numpy(), raw["change"][:, 0])
            np.testing.assert_array_equal(frame["forward_return"].to_numpy(), raw["forward_return"])

    def test_whole_file_means_are_numpys_over_the_values_that_are_there(self):
        with ybdbase.open(self.small()) as f:
            raw = np.concatenate([f.items(i, raw=True) for i in range(len(f))])
            change_1, ret = raw["change"][:, 0], raw["forward_return"]
            want_change = change_1[change_1 != NO_VALUE].astype(np.float64).mean()
            want_return = ret[ret != np.float32(ybdbase.NO_FORWARD_RETURN)].astype(np.float64).mean()
            frame, percent = f.to_frame(), f.to_frame(percent=True)
            self.assertAlmostEqual(frame["change_1"].mean(), want_change, places=9)
            self.assertAlmostEqual(percent["change_1"].mean(), want_change / 100, places=9)
            self.assertAlmostEqual(float(frame["forward_return"].mean()), want_return, places=5)
            self.assertAlmostEqual(float(np.nanmean(np.concatenate([f.items(i)["forward_return"] for i in range(len(f))]))),
                                   want_return, places=5)

    def test_percent_gives_the_changes_in_percent(self):
        with ybdbase.open(self.small()) as f:
            raw = f.to_frame(raw=True)
            percent = f.to_frame(percent=True)
            panel = f.panel("max_change_3", percent=True)
            for field in ybdbase.CHANGE_FIELDS:
                there = raw[field] != NO_VALUE
                with self.subTest(field=field):
                    np.testing.assert_array_equal(percent[field][there].to_numpy(), raw[field][there] / 100.0)
            first = raw[raw["head"] == 1].set_index("date")["max_change_3"]
            there = first != NO_VALUE
            np.testing.assert_array_equal(panel.loc[first.index[there], "SHHQ600000"].to_numpy(),
                                          first[there].to_numpy() / 100.0)


class Shapes(Folder):
    """The frames a researcher reaches for, their keys and their selections."""

    def test_one_security_by_date_first_head_of_a_code_or_a_given_head(self):
        with ybdbase.open(self.small()) as f:
            late = f.frame("SZHQ300750")
            self.assertIsInstance(late.index, pd.DatetimeIndex)
            self.assertEqual(late.index.name, "date")
            self.assertEqual(list(late.index.strftime("%Y%m%d").astype(int)), DAYS[6:])
            self.assertEqual(list(late.columns), ybdbase.FIELDS)
            np.testing.assert_array_equal(late["close"].to_numpy(), HEADS[2][2]["close"])
            self.assertEqual(f.head_index("SHHQ000001"), 0)
            pd.testing.assert_frame_equal(f.frame("SHHQ000001"), f.frame(head=0))
            self.assertEqual(len(f.frame(head=3)), 0)
            with self.assertRaises(KeyError):
                f.frame("SHHQ999999")

    def test_the_long_frame_keys_rows_by_head_because_a_code_repeats(self):
        with ybdbase.open(self.small()) as f:
            frame = f.to_frame()
            self.assertEqual(list(frame.columns[:4]), ["head", "code", "index_flag", "date"])
            self.assertFalse(frame.duplicated(["head", "date"]).any())
            self.assertTrue(frame.duplicated(["code", "date"]).any())  # heads 0 and 4
            self.assertEqual(frame.groupby("head")["index_flag"].first().to_dict(), {0: 1, 1: 0, 2: 0, 4: 1})
            self.assertEqual(sorted(set(frame["code"])), sorted({c for c, _, _ in HEADS if c != "SZHQ000002"}))
            self.assertEqual([(h, c, len(fr)) for h, c, fr in f], [(i, c, len(it)) for i, (c, _, it) in enumerate(HEADS)])

    def test_codes_fields_and_dates_choose_what_the_whole_frame_would_hold(self):
        with ybdbase.open(self.small()) as f:
            whole = f.to_frame()
            cases = [  # arguments, rows of the whole frame they choose
                ({"codes": ["SHHQ000001"]}, whole["code"] == "SHHQ000001"),
                ({"codes": "SZHQ300750", "start": "2024-01-11"}, (whole["code"] == "SZHQ300750") &
                 (whole["date"] >= "2024-01-11")),
                ({"start": "2024-01-04", "end": "2024-01-09"}, whole["date"].between("2024-01-04", "2024-01-09")),
                ({"end": "2024-01-01"}, whole["date"] < "2024-01-01"),
                ({"fields": ["close", "change_2"], "codes": ["SHHQ600000", "SZHQ300750"]},
                 whole["code"].isin(["SHHQ600000", "SZHQ300750"])),
            ]
            for kw, rows in cases:
                with self.subTest(**{k: str(v) for k, v in kw.items()}):
                    got = f.to_frame(**kw)
                    want = whole[rows][list(got.columns)].reset_index(drop=True)
                    pd.testing.assert_frame_equal(got, want, check_categorical=False)
            self.assertEqual(list(f.to_frame(fields="close").columns), ["head", "code", "index_flag", "date", "close"])
            with self.assertRaises(KeyError):
                f.to_frame(fields=["change_7"])

    def test_a_panel_is_dates_by_codes_with_gaps_missing(self):
        with ybdbase.open(self.small()) as f:
            closes = f.panel("close")
            self.assertEqual(list(closes.columns), ["SHHQ000001", "SHHQ600000", "SZHQ300750", "SZHQ000002"])
            self.assertEqual(closes.index.name, "date")
            self.assertEqual(list(closes.index.strftime("%Y%m%d").astype(int)), DAYS)
            np.testing.assert_array_equal(closes["SHHQ600000"].to_numpy(), HEADS[1][2]["close"])
            self.assertTrue(closes["SZHQ300750"].iloc[:6].isna().all() and closes["SZHQ000002"].isna().all())
            returns = f.panel("forward_return", codes=["SZHQ300750"], start="2024-01-10", end="2024-01-12")
            want = HEADS[2][2]["forward_return"][:3].astype(np.float32)
            want[want == np.float32(ybdbase.NO_FORWARD_RETURN)] = np.nan
            np.testing.assert_array_equal(returns["SZHQ300750"].to_numpy(), want)
            raw = f.panel("change_6", raw=True)
            self.assertEqual(raw["SHHQ600000"].iloc[0], NO_VALUE)
            self.assertTrue(np.isnan(f.panel("change_6")["SHHQ600000"].iloc[0]))


class Checks(Folder):
    def test_a_date_index_equal_to_the_calendar_length_is_outside(self):
        heads = [("SHHQ600000", 0, walk(3, 5, start=len(DAYS) - 2))]  # indexes 8, 9, 10 of 0..9
        with ybdbase.open(self.write("past.dat", base_data_bytes(DAYS, heads))) as f:
            with self.assertRaises(ybdbase.FormatError) as raised:
                f.check()
            self.assertIn("head 0 (SHHQ600000) item 2: date index 10 outside 0..9", str(raised.exception))
            self.assertTrue(np.isnat(f.items(0)["date"][2]))

    @unittest.skipUnless(os.access(NATIVE, os.X_OK), "no native reader")
    def test_info_over_many_odd_heads_is_the_native_readers(self):
        rng = np.random.default_rng(3)
        heads = np.zeros(20000, ybdbase.RAW_HEAD)
        codes = np.frombuffer(b"".join(b"SZHQ%06d" % k for k in range(len(heads))), np.uint8).reshape(-1, 10)
        heads["code"][:, :10] = codes
        odd = rng.integers(0, len(heads), 300)
        heads["code"][odd[:60], 15] = 0x41                 # bytes after the terminator
        heads["code"][odd[60:120], :] = 0x42               # no terminator
        heads["code"][odd[120:150], :] = 0                 # empty
        heads["index_flag"][odd[150:220]] = 7
        heads["item_count"][odd[220:]] = -3
        path = self.write("heads.dat", b"BDBY" + struct.pack("<ii", 0, len(heads)) + heads.tobytes())
        want = subprocess.run([NATIVE, "info", path], capture_output=True)
        got = run_python_cli("info", path)
        self.assertEqual((got.returncode, got.stdout, got.stderr), (want.returncode, want.stdout, want.stderr))
        self.assertEqual(want.returncode, 1)


def run_python_cli(*args, python=sys.executable, **kw):
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    return subprocess.run([python, "-m", "ybdbase"] + list(args), capture_output=True, env=env, **kw)


class ChangingFile(Folder):
    """A file cut or rewritten while it is open is a FormatError, never a signal."""

    def test_every_read_of_a_file_cut_or_rewritten_since_open_is_a_format_error(self):
        reads = [("items", lambda f: f.items(1)), ("raw_items", lambda f: f.raw_items(0)), ("check", lambda f: f.check()),
                 ("to_frame", lambda f: f.to_frame()), ("frame", lambda f: f.frame("SHHQ600000")),
                 ("panel", lambda f: f.panel("close"))]
        def rewrite(path):
            with open(path, "r+b") as f:
                f.write(b"BDBY" + struct.pack("<ii", 3, 3))

        damages = [("cut", lambda p: os.truncate(p, 1000)), ("rewritten", rewrite)]
        data = base_data_bytes(DAYS, HEADS)
        for (what, read), (how, damage) in [(r, d) for r in reads for d in damages]:
            with self.subTest(read=what, damage=how):
                path = self.write("open.dat", data)
                with ybdbase.open(path) as f:
                    st = os.stat(path)
                    damage(path)
                    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1000))  # a rewrite within the clock's tick
                    with self.assertRaises(ybdbase.FormatError) as raised:
                        read(f)
                    self.assertIn("changed since it was opened", str(raised.exception))

    def test_a_dump_cut_while_it_runs_ends_with_exit_2(self):
        heads = [("SHHQ%06d" % k, 0, walk(len(DAYS), k)) for k in range(20000)]  # 200,000 items, 12 MB
        path = self.write("big.dat", base_data_bytes(DAYS, heads))
        readers = [("python", [sys.executable, "-m", "ybdbase"])]
        if os.access(NATIVE, os.X_OK):
            readers.append(("native", [NATIVE]))
        for name, argv in readers:
            with self.subTest(reader=name):
                with open(path, "r+b") as f:  # whole again for each reader
                    f.truncate(len(base_data_bytes(DAYS, heads[:1])))
                self.write("big.dat", base_data_bytes(DAYS, heads))
                dump = subprocess.Popen(argv + ["dump", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=dict(os.environ, PYTHONPATH=PACKAGE))
                dump.stdout.readline()
                dump.stdout.readline()  # rows have begun: the pipe holds the rest back
                os.truncate(path, 100000)
                out, err = dump.communicate()
                self.assertEqual(dump.returncode, 2, err)
                self.assertIn(b"changed since it was opened", err)
                self.assertLess(len(out), 200000 * 60)

    def test_a_closed_file_reads_nothing(self):
        f = ybdbase.open(self.small())
        f.close()
        self.assertEqual(len(f.heads), len(HEADS))
        with self.assertRaises(ValueError):
            f.items(0)


def export_bytes(rows, header="时间,股票的名称,股票市场,代码,CLOSE,MACD(12，26，9)"):
    """An export file as the plug-in writes it: GBK (the euro as 0x80), CR LF after every line."""
    text = "".join(line + "\r\n" for line in [header] + rows)
    return text.replace("€", "\x00").encode("gbk").replace(b"\x00", b"\x80")


class Exports(Folder):
    def test_names_codes_times_and_values_come_out_typed(self):
        rows = ['2024-9-2,"平安,银行",SZHQ,000001,10.500000,-0.125000',
                '2024-9-2,"他说""好""€",SHHQ,600000,-nan,inf',
                "2024-10-12,浦发银行,SHHQ,600000,1234567.000000,0.000000"]
        frame = ybdbase.read_export(self.write("day.csv", export_bytes(rows)))
        self.assertEqual(list(frame.columns), ["时间", "股票的名称", "股票市场", "代码", "CLOSE", "MACD(12，26，9)"])
        self.assertEqual(frame["股票的名称"].tolist(), ["平安,银行", '他说"好"€', "浦发银行"])
        self.assertEqual(frame["代码"].tolist(), ["000001", "600000", "600000"])
        self.assertEqual(frame["时间"].tolist(), [pd.Timestamp(2024, 9, 2), pd.Timestamp(2024, 9, 2),
                                                 pd.Timestamp(2024, 10, 12)])
        self.assertEqual(frame["CLOSE"].dtype, np.float64)
        np.testing.assert_array_equal(frame["CLOSE"].to_numpy(), [10.5, np.nan, 1234567.0])
        np.testing.assert_array_equal(frame["MACD(12，26，9)"].to_numpy(), [-0.125, np.inf, 0.0])
        english = ybdbase.read_export(os.path.join(self.folder, "day.csv"), english=True)
        self.assertEqual(list(english.columns[:4]), ["time", "name", "market", "code"])

    def test_intraday_times_a_header_only_file_and_a_cut_last_line(self):
        rows = ["2024-9-2 093100,浦发银行,SHHQ,600000,10.500000,1.000000",
                "2024-9-2 150000,浦发银行,SHHQ,600000,10.600000,2.000000"]
        whole = export_bytes(rows)
        self.assertEqual(ybdbase.read_export(self.write("min.txt", whole))["时间"].tolist(),
                         [pd.Timestamp(2024, 9, 2, 9, 31), pd.Timestamp(2024, 9, 2, 15, 0)])
        self.assertEqual(len(ybdbase.read_export(self.write("none.csv", export_bytes([])))), 0)
        cut_at = whole.index("150000".encode()) + 8  # inside the last line, after a lead byte or not
        for cut in (cut_at, len(whole) - 1, whole.index(b"10.6") + 2):
            with self.subTest(cut=cut):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    frame = ybdbase.read_export(self.write("cut.csv", whole[:cut]))
                self.assertEqual(len(frame), 1)
                self.assertEqual([w.category for w in caught], [ybdbase.CutFileWarning])
                self.assertIn("the last line is cut", str(caught[0].message))
        with self.assertRaises(ValueError):
            ybdbase.read_export(self.write("other.csv", b"date,open\r\n"))

    def test_the_euro_and_a_trail_byte_of_0x80_are_told_apart(self):
        # 81 80 is one character whose trail byte is 0x80; a 0x80 on its own is the euro sign.
        self.assertEqual(ybdbase.decode_cp936(b"\x80" + "丂".encode("gbk") + b"\x81\x80"),
                         "€丂" + b"\x81\x80".decode("gbk"))


class ProgramAndPackage(Folder):
    def test_the_wrapper_finds_a_python_with_numpy(self):
        bare = os.path.join(self.folder, "bare")  # a python3 first on PATH that has no numpy
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--without-pip", bare], check=True)
        path = self.small()
        env = dict(os.environ, PATH=os.path.join(bare, "bin") + os.pathsep + os.environ["PATH"])
        self.assertNotEqual(subprocess.run(["python3", "-c", "import numpy"], env=env, capture_output=True).returncode, 0)
        run = subprocess.run([os.path.join(REPO, "tools", "ybdbase-py"), "info", path], env=env, capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"\nviolations: 0\n", run.stdout)

    def test_pip_installs_the_package_and_the_readmes_examples_run_from_it(self):
        venv = os.path.join(self.folder, "venv")
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", PACKAGE],
                                 capture_output=True, text=True)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        where = subprocess.run([python, "-c", "import ybdbase; print(ybdbase.__file__)"], capture_output=True, text=True,
                               cwd=self.folder)
        self.assertTrue(where.stdout.startswith(venv), where)
        run = subprocess.run([python, os.path.abspath(__file__), "ReadmeExamples"], capture_output=True, text=True,
                             env=dict(os.environ, YBDBASE_FROM_VENV="1"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("OK", run.stderr)


class ReadmeExamples(Folder):
    """The README's examples, run as doctests in a folder holding the files they name."""

    def test_the_readmes_examples(self):
        if os.environ.get("YBDBASE_FROM_VENV"):
            sys.path.remove(PACKAGE)
            for name in [m for m in sys.modules if m == "ybdbase" or m.startswith("ybdbase.")]:
                del sys.modules[name]
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.small()
        self.write("20240102-20240115_OutPutFile(2024-9-20_9：7：2).csv",
                   export_bytes(["2024-1-2,浦发银行,SHHQ,600000,10.500000,-0.125000"]))
        parser = doctest.DocTestParser()
        test = parser.get_doctest(readme, {}, "README.md", "README.md", 0)
        self.assertGreater(len(test.examples), 10)
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
        here = os.getcwd()
        os.chdir(self.folder)
        try:
            out = io.StringIO()
            result = runner.run(test, out=out.write)
        finally:
            os.chdir(here)
        self.assertEqual(result.failed, 0, out.getvalue())
        if os.environ.get("YBDBASE_FROM_VENV"):
            self.assertNotIn(PACKAGE, sys.modules["ybdbase"].__file__)


if __name__ == "__main__":
    unittest.main()
