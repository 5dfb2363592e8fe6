"""The Python package on files made here: missing values in every form, the pandas shapes, files that
change while open, the export reader's text rules, the program form, the installed package, its import graph
and its layouts against the C++ headers.

YBDBASE_NATIVE names the native reader and YBDBASE_LAYOUT the dump of the C++ layouts (the ctest
registration passes both); tests that compare with them skip without them."""
import ast
import datetime
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
from unittest import mock

import numpy as np
import pandas as pd

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(PACKAGE))
sys.path.insert(0, PACKAGE)
import ybdbase  # noqa: E402
from ybdbase import export  # noqa: E402

NATIVE = os.environ.get("YBDBASE_NATIVE", "")
LAYOUT = os.environ.get("YBDBASE_LAYOUT", "")  # tests/support/layout_dump: the C++ layouts as JSON
NO_VALUE = ybdbase.NO_VALUE
MAGIC, CODE_WIDTH = ybdbase.format.MAGIC, ybdbase.format.CODE_WIDTH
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
    data = MAGIC + struct.pack("<ii", len(days), len(heads))
    for code, flag, items in heads:
        data += code.encode("gbk").ljust(CODE_WIDTH, b"\0") + struct.pack("<ii", flag, len(items))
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


def in_file_order(frame):
    """A long frame of every head (repeated_heads=True) in the file's order: by head, then date."""
    return frame.reset_index().sort_values(["head", "date"], kind="stable").reset_index(drop=True)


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

            def every(**kw):
                return in_file_order(f.to_frame(repeated_heads=True, **kw))

            plain, percent, masked = items(), items(percent=True), items(masked=True)
            cases = [  # form, its change_1 missing, its forward_return missing
                ("items", np.isnan(plain["change"][:, 0]), np.isnan(plain["forward_return"])),
                ("items percent", np.isnan(percent["change"][:, 0]), np.isnan(percent["forward_return"])),
                ("items masked", masked["change"].mask[:, 0], masked["forward_return"].mask),
                ("to_frame", every()["change_1"].isna().to_numpy(), every()["forward_return"].isna().to_numpy()),
                ("to_frame percent", every(percent=True)["change_1"].isna().to_numpy(),
                 every(percent=True)["forward_return"].isna().to_numpy()),
                ("frame", frames("change_1"), frames("forward_return")),
            ]
            for what, change_missing, return_missing in cases:
                with self.subTest(form=what):
                    np.testing.assert_array_equal(change_missing, no_value)
                    np.testing.assert_array_equal(return_missing, no_trade)
            for kw in ({"raw": True}, {"raw": True, "percent": True}):  # raw=True wins: the file's values
                frame = every(**kw)
                np.testing.assert_array_equal(frame["change_1"].to_numpy(), raw["change"][:, 0])
                np.testing.assert_array_equal(frame["forward_return"].to_numpy(), raw["forward_return"])

    def test_whole_file_means_are_numpys_over_the_values_that_are_there(self):
        with ybdbase.open(self.small()) as f:
            raw = np.concatenate([f.items(i, raw=True) for i in range(len(f))])
            change_1, ret = raw["change"][:, 0], raw["forward_return"]
            want_change = change_1[change_1 != NO_VALUE].astype(np.float64).mean()
            want_return = ret[ret != np.float32(ybdbase.NO_FORWARD_RETURN)].astype(np.float64).mean()
            frame, percent = f.to_frame(repeated_heads=True), f.to_frame(repeated_heads=True, percent=True)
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
            first = raw[raw["head"] == 1].reset_index("code")["max_change_3"]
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

    def test_the_long_frame_holds_each_security_once_on_each_date_by_default(self):
        with ybdbase.open(self.small()) as f:
            frame = f.to_frame()
            self.assertEqual(frame.index.names, ["date", "code"])
            self.assertTrue(frame.index.is_unique and frame.index.is_monotonic_increasing)
            self.assertEqual(list(frame.columns[:3]), ["head", "index_flag", "close"])
            # SHHQ000001 stands in heads 0 and 4: its first head only, so a cross-section counts it once.
            self.assertEqual(sorted(set(frame.xs("SHHQ000001", level="code")["head"])), [0])
            self.assertEqual(len(frame), sum(len(items) for _, _, items in HEADS[:4]))
            for field in ("change_1", "close", "forward_return"):
                with self.subTest(field=field):
                    pd.testing.assert_series_equal(frame.groupby("date")[field].mean().astype(np.float64),
                                                   f.panel(field).mean(axis=1).astype(np.float64), check_names=False)
            self.assertEqual(frame.groupby("head")["index_flag"].first().to_dict(), {0: 1, 1: 0, 2: 0})
            self.assertEqual(frame.loc["2024-01-10"].index.tolist(), ["SHHQ000001", "SHHQ600000", "SZHQ300750"])
            every = f.to_frame(repeated_heads=True)
            self.assertEqual(sorted(set(every.xs("SHHQ000001", level="code")["head"])), [0, 4])
            self.assertEqual(len(every), sum(len(items) for _, _, items in HEADS))
            pd.testing.assert_frame_equal(every[every["head"] != 4], frame)
            self.assertEqual([(h, c, len(fr)) for h, c, fr in f], [(i, c, len(it)) for i, (c, _, it) in enumerate(HEADS)])

    def test_codes_fields_and_dates_choose_what_the_whole_frame_would_hold(self):
        with ybdbase.open(self.small()) as f:
            whole = f.to_frame().reset_index()
            cases = [  # arguments, rows of the whole frame they choose
                ({"codes": ["SHHQ000001"]}, whole["code"] == "SHHQ000001"),
                ({"code": "SHHQ000001"}, whole["code"] == "SHHQ000001"),
                ({"codes": "SZHQ300750", "start": "2024-01-11"}, (whole["code"] == "SZHQ300750") &
                 (whole["date"] >= "2024-01-11")),
                ({"start": "2024-01-04", "end": "2024-01-09"}, whole["date"].between("2024-01-04", "2024-01-09")),
                ({"end": "2024-01-01"}, whole["date"] < "2024-01-01"),
                ({"start": "2024-01-13", "end": "2024-01-14"}, whole["date"] < "2024-01-01"),  # a weekend
                ({"start": "2024-01-12", "end": "2024-01-05"}, whole["date"] < "2024-01-01"),  # inverted
                ({"fields": ["close", "change_2"], "codes": ["SHHQ600000", "SZHQ300750"]},
                 whole["code"].isin(["SHHQ600000", "SZHQ300750"])),
            ]
            for kw, rows in cases:
                with self.subTest(**{k: str(v) for k, v in kw.items()}):
                    got = f.to_frame(**kw).reset_index()
                    want = whole[rows][list(got.columns)].reset_index(drop=True)
                    pd.testing.assert_frame_equal(got, want, check_categorical=False, check_index_type=False)
            self.assertEqual(list(f.to_frame(fields="close").columns), ["head", "index_flag", "close"])

    def test_every_start_and_end_takes_the_forms_people_write_dates_in(self):
        with ybdbase.open(self.small()) as f:
            want = f.to_frame(start="2024-01-08", end="2024-01-10")
            self.assertEqual(len(want.index.unique("date")), 3)
            forms = ["2024-01-08", "20240108", 20240108, np.int64(20240108), datetime.date(2024, 1, 8),
                     datetime.datetime(2024, 1, 8, 15, 0), pd.Timestamp("2024-01-08"), np.datetime64("2024-01-08")]
            for start in forms:
                with self.subTest(start=repr(start)):
                    pd.testing.assert_frame_equal(f.to_frame(start=start, end=20240110), want)
                    self.assertEqual(f.panel("close", start=start, end="20240110").shape, (3, 4))
                    self.assertEqual(len(f.frame("SHHQ600000", start=start, end="2024-01-10")), 3)
                    self.assertEqual(list(f.trading_dates(start, 20240110).strftime("%Y%m%d")),
                                     ["20240108", "20240109", "20240110"])
            wrong = ["20240901x", "2024-9-1", "2024/09/01", 2024090, 20241301, "20240230", 20240108.0, True, [20240108],
                     pd.NaT]
            for start in wrong:
                with self.subTest(wrong=repr(start)):
                    with self.assertRaises(ValueError) as raised:
                        f.to_frame(start=start)
                    self.assertIn("start: ", str(raised.exception))
                    self.assertIn(repr(start) if not isinstance(start, list) else "[20240108]", str(raised.exception))
            with self.assertRaises(ValueError):
                f.panel("close", end="2024-13-01")

    def test_the_lists_a_researcher_reaches_for(self):
        with ybdbase.open(self.small()) as f:
            listed = f.instruments()
            self.assertEqual(listed.index.tolist(), ["SHHQ000001", "SHHQ600000", "SZHQ300750", "SZHQ000002"])
            self.assertEqual(listed.loc["SZHQ300750"].tolist(), [0, pd.Timestamp("2024-01-10"), pd.Timestamp("2024-01-15"),
                                                                4, 2])
            self.assertEqual(listed.loc["SHHQ000001", "head"], 0)
            self.assertTrue(pd.isna(listed.loc["SZHQ000002", "first_date"]) and listed.loc["SZHQ000002", "item_count"] == 0)
            self.assertEqual(f.instruments(repeated_heads=True)["head"].tolist(), [0, 1, 2, 3, 4])
            dates = f.trading_dates()
            self.assertEqual(list(dates.strftime("%Y%m%d").astype(int)), DAYS)
            self.assertEqual(dates.name, "date")
            self.assertEqual(len(f.trading_dates("2024-01-13", "2024-01-14")), 0)

    def test_a_wrong_head_code_or_field_is_named(self):
        with ybdbase.open(self.small()) as f:
            cases = [  # call, exception, words of its message
                (lambda: f.frame(head=99), IndexError, "no head 99: the file has 5 heads (0 .. 4)"),
                (lambda: f.items(5), IndexError, "no head 5"),
                (lambda: f.items(-1), IndexError, "no head -1"),
                (lambda: f.items("SHHQ600000"), TypeError, "head_index('SHHQ600000')"),
                (lambda: f.raw_items(1.0), TypeError, "a head number (an int)"),
                (lambda: f.frame(head="SHHQ600000"), TypeError, "not the code 'SHHQ600000'"),
                (lambda: f.frame(600000), TypeError, "frame(head=600000)"),
                (lambda: f.frame("SHHQ999999"), KeyError, "no head has the code SHHQ999999"),
                (lambda: f.head_index(1), TypeError, "a code is text"),
                (lambda: f.to_frame(fields=["change_7"]), KeyError, "no such field: change_7"),
                (lambda: f.panel("CLOSE"), KeyError, "no such field: CLOSE"),
                (lambda: f.to_frame(codes=["SHHQ999999"]), KeyError, "SHHQ999999"),
            ]
            for call, error, words in cases:
                with self.subTest(words=words):
                    with self.assertRaises(error) as raised:
                        call()
                    self.assertIn(words, str(raised.exception))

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
        path = self.write("heads.dat", MAGIC + struct.pack("<ii", 0, len(heads)) + heads.tobytes())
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
                f.write(MAGIC + struct.pack("<ii", 3, 3))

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
                self.assertLess(len(out), 200000 * ybdbase.format.ITEM_SIZE)

    def test_a_closed_file_reads_nothing(self):
        f = ybdbase.open(self.small())
        f.close()
        self.assertEqual(len(f.heads), len(HEADS))
        with self.assertRaises(ValueError):
            f.items(0)


def export_bytes(rows, header=ybdbase.format.EXPORT_HEADER + ",CLOSE,MACD(12，26，9)"):
    """An export file as the plug-in writes it: GBK (the euro as 0x80), CR LF after every line."""
    text = "".join(line + "\r\n" for line in [header] + rows)
    return text.replace("€", "\x00").encode("gbk").replace(b"\x00", b"\x80")


def quoted(text):
    return '"%s"' % text.replace('"', '""') if any(c in text for c in ',"\r\n') else text


def odd_export(count):
    """count rows of names that need quotes (a comma, a quote, CR, LF, CR LF), plain ones, and
    code page 936's euro; the frame they must give."""
    names = ["平安,银行", '他说"好"', "回\r车", "换\n行", "两\r\n行", '"', ",", "\r\n", "浦发银行", "万科€A", ""]
    rng = np.random.default_rng(7)
    rows, want = [], []
    for k in range(count):
        name = names[k % len(names)]
        day = datetime.date(2024, 1, 2) + datetime.timedelta(days=k // 50)
        close, macd = np.float32(rng.uniform(1, 5000)), np.float32(rng.uniform(-3, 3))
        code = "%06d" % (k % 13)
        rows.append("%d-%d-%d,%s,SHHQ,%s,%f,%f" % (day.year, day.month, day.day, quoted(name), code, close, macd))
        want.append((pd.Timestamp(day), name, "SHHQ", code, "SHHQ" + code, float("%f" % close), float("%f" % macd)))
    return export_bytes(rows), pd.DataFrame(want, columns=["时间", "股票的名称", "股票市场", "代码", "full_code", "CLOSE",
                                                            "MACD(12，26，9)"])


def plain(frame):
    """A frame's categorical columns as text, to compare with one built by hand."""
    return frame.astype({c: object for c in frame.columns if isinstance(frame[c].dtype, pd.CategoricalDtype)})


class Exports(Folder):
    """read_export: every field as the file's text has it, streamed a block at a time."""

    def test_names_codes_times_and_values_come_out_typed(self):
        rows = ['2024-9-2,"平安,银行",SZHQ,000001,10.500000,-0.125000',
                '2024-9-2,"他说""好""€",SHHQ,600000,-nan,inf',
                "2024-10-12,浦发银行,SHHQ,600000,1234567.000000,0.000000"]
        frame = ybdbase.read_export(self.write("day.csv", export_bytes(rows)))
        self.assertEqual(list(frame.columns), ["时间", "股票的名称", "股票市场", "代码", "full_code", "CLOSE", "MACD(12，26，9)"])
        self.assertEqual([str(t) for t in frame.dtypes], ["datetime64[ns]"] + ["category"] * 4 + ["float64"] * 2)
        self.assertEqual(frame["股票的名称"].tolist(), ["平安,银行", '他说"好"€', "浦发银行"])
        self.assertEqual(frame["代码"].tolist(), ["000001", "600000", "600000"])
        self.assertEqual(frame["full_code"].tolist(), ["SZHQ000001", "SHHQ600000", "SHHQ600000"])
        self.assertEqual(frame["时间"].tolist(), [pd.Timestamp(2024, 9, 2), pd.Timestamp(2024, 9, 2),
                                                 pd.Timestamp(2024, 10, 12)])
        np.testing.assert_array_equal(frame["CLOSE"].to_numpy(), [10.5, np.nan, 1234567.0])
        np.testing.assert_array_equal(frame["MACD(12，26，9)"].to_numpy(), [-0.125, np.inf, 0.0])
        english = ybdbase.read_export(os.path.join(self.folder, "day.csv"), english=True)
        self.assertEqual(list(english.columns), ["time", "name", "market", "code", "full_code", "CLOSE", "MACD(12,26,9)"])
        self.assertEqual(english["MACD(12,26,9)"].tolist()[2], 0.0)

    def test_quoted_fields_with_commas_quotes_cr_and_lf_across_every_block_boundary(self):
        data, want = odd_export(400)
        path = self.write("odd.csv", data)
        pd.testing.assert_frame_equal(plain(ybdbase.read_export(path)), want)
        for block in (5, 7, 64):  # every record, every quoted field, cut by a block's end somewhere
            with self.subTest(block=block), mock.patch.object(export, "BLOCK", block):
                pd.testing.assert_frame_equal(plain(ybdbase.read_export(path)), want)
                chunks = list(ybdbase.read_export(path, chunksize=37))
                self.assertEqual([len(c) for c in chunks], [37] * 10 + [30])
                self.assertEqual(chunks[3].index[0], 3 * 37)
                pd.testing.assert_frame_equal(plain(pd.concat(chunks)), want)

    def test_chunks_number_their_categories_alike_throughout(self):
        data, want = odd_export(300)
        chunks = list(ybdbase.read_export(self.write("odd.csv", data), chunksize=100))
        for column in ("股票的名称", "代码", "full_code"):
            with self.subTest(column=column):
                first, last = chunks[0][column].cat.categories, chunks[-1][column].cat.categories
                self.assertEqual(list(last[:len(first)]), list(first))  # later chunks only add texts
                codes = np.concatenate([c[column].cat.codes.to_numpy() for c in chunks])
                self.assertEqual(list(last[codes]), want[column].tolist())

    def test_intraday_times_a_header_only_file_and_a_cut_last_line(self):
        rows = ["2024-9-2 093100,浦发银行,SHHQ,600000,10.500000,1.000000",
                "2024-9-2 150000,浦发银行,SHHQ,600000,10.600000,2.000000"]
        whole = export_bytes(rows)
        self.assertEqual(ybdbase.read_export(self.write("min.txt", whole))["时间"].tolist(),
                         [pd.Timestamp(2024, 9, 2, 9, 31), pd.Timestamp(2024, 9, 2, 15, 0)])
        empty = ybdbase.read_export(self.write("none.csv", export_bytes([])))
        self.assertEqual((len(empty), list(empty.columns)), (0, list(ybdbase.read_export(self.write("min.txt", whole)).columns)))
        self.assertEqual([len(c) for c in ybdbase.read_export(os.path.join(self.folder, "none.csv"), chunksize=9)], [0])
        cut_at = whole.index("150000".encode()) + 8  # inside the last line, after a lead byte or not
        for cut in (cut_at, len(whole) - 1, whole.index(b"10.6") + 2):
            with self.subTest(cut=cut):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    frame = ybdbase.read_export(self.write("cut.csv", whole[:cut]))
                self.assertEqual(len(frame), 1)
                self.assertEqual([w.category for w in caught], [ybdbase.CutFileWarning])
                self.assertIn("the last record is cut", str(caught[0].message))

    def test_a_record_cut_inside_its_quoted_line_break_is_left_out(self):
        data = export_bytes(["2024-1-2,浦发银行,SHHQ,600000,1.000000,2.000000", '2024-1-2,"两\r\n行",SHHQ,600001,1.0,2.0'])
        with self.assertWarns(ybdbase.CutFileWarning):
            frame = ybdbase.read_export(self.write("cut.csv", data[:data.index(b"\n\xd0\xd0") + 2]))  # after 两\r\n
        self.assertEqual(frame["股票的名称"].tolist(), ["浦发银行"])

    def test_a_file_that_is_no_export_or_breaks_its_rows_is_named_without_a_warning(self):
        header = export_bytes([])
        good = b"2024-1-2,x,SHHQ,600000,1.0,2.0\r\n"
        cases = [  # name, bytes, words of the error
            ("ybdbase.dat", base_data_bytes(DAYS, HEADS), "not an export file: it starts b'BDBY"),
            ("other.csv", b"date,open\r\n1,2\r\n", "not an export file: it starts 'date,open'"),
            ("utf8.csv", header.decode("gbk").encode("utf-8"), "not an export file"),
            ("short.csv", header[:12], "no whole header line (12 bytes and no line end)"),
            ("empty.csv", b"", "no whole header line (0 bytes"),
            ("more.csv", header + good + b"2024-1-2,x,SHHQ,600000,1.0,2.0,3.0\r\n", "row 2 has 7 fields, the header 6"),
            ("fewer.csv", header + good * 3 + b"2024-1-2,x,SHHQ,600000,1.0\r\n", "row 4 has 5 fields, the header 6"),
            ("cr.csv", header + b"2024-1-2,\xbb\xd8\r\xb3\xb5,SHHQ,600000,1.0,2.0\r\n", "row 1 has 2 fields, the header 6 (a CR"),
            ("blank.csv", header + good + b"\r\n" + good, "row 2 has 0 fields"),
            ("time.csv", header + good + b"2024-13-2,x,SHHQ,600000,1.0,2.0\r\n", "row 2: the time '2024-13-2' is no date"),
            ("value.csv", header + good + b"2024-1-2,x,SHHQ,600000,1.0,abc\r\n", "row 2: the value 'abc' is no number"),
            ("codes.csv", (ybdbase.format.EXPORT_HEADER + "\r\n").encode("gbk") + b"2024-1-2,x,SHHQ\r\n",
             "row 1 has 3 fields, the header 4"),
        ]
        for name, data, words in cases:
            path = self.write(name, data)
            for form in ("whole", "chunks"):
                with self.subTest(file=name, form=form), warnings.catch_warnings():
                    warnings.simplefilter("error")
                    with self.assertRaises(ybdbase.FormatError) as raised:
                        if form == "whole":
                            ybdbase.read_export(path)
                        else:
                            list(ybdbase.read_export(path, chunksize=2))
                    self.assertEqual(str(raised.exception), "%s: %s" % (path, raised.exception.reason))
                    self.assertIn(words, raised.exception.reason)

    def test_code_page_936_as_windows_decodes_it(self):
        # Checked against Wine's MultiByteToWideChar(936); tests/e2e/test_readers.py checks every byte pair.
        cases = [(b"\x80", "€"), (b"\xaa\xa1", "\ue000"), (b"\xa3\xa0", "\ue5e5"), (b"\xa8\xbc", "\ue7c7"),
                 (b"\xfe\xfe", "\ue4c5"), (b"\xa1\x40", "\ue4c6"), (b"\xff", "\uf8f5"), (b"\x81\x80", "丂"[:0] + b"\x81\x80".decode("gbk")),
                 (b"\x81", "?"), (b"\x81\x30", "?"), (b"\x81\x7f", "?"), (b"\x81\x00", "?\x00"), (b"a\xfe\xff", "a?"),
                 ("浦发".encode("gbk"), "浦发")]
        for data, text in cases:
            with self.subTest(data=data):
                self.assertEqual(ybdbase.decode_cp936(data), text)
        rows = export_bytes(["2024-1-2,NAME,SHHQ,600000,1.0,2.0"]).replace(b"NAME", b"\xaa\xa1\xa3\xa0\xa8\xbc\x80\xff")
        self.assertEqual(ybdbase.read_export(self.write("pua.csv", rows))["股票的名称"].tolist(),
                         ["\ue000\ue5e5\ue7c7€\uf8f5"])


class Joined(Folder):
    """One key across both files: the export's full code and day against the base data's code and date."""

    def test_an_export_joins_the_base_data_on_full_code_and_day(self):
        rows, closes = [], {}
        for code, _, items in HEADS[1:3]:
            for item in items:
                day = str(DAYS[item["date_index"]])
                rows.append("%s-%d-%d,名,%s,%s,%f,0.000000" % (day[:4], int(day[4:6]), int(day[6:]), code[:4], code[4:],
                                                              item["close"]))
                closes[code, day] = item["close"]
        rows.append("2024-1-2,名,SZHQ,999999,1.000000,0.000000")  # in no head
        with ybdbase.open(self.small()) as f:
            base = f.to_frame()
            for naming in (False, True):
                with self.subTest(english=naming):
                    ex = ybdbase.read_export(self.write("e.csv", export_bytes(rows)), english=naming)
                    joined = ybdbase.join(ex, base)
                    self.assertEqual(len(joined), len(rows) - 1)
                    self.assertEqual(list(joined.columns[:len(ex.columns)]), list(ex.columns))
                    self.assertEqual(joined["head"].tolist(), [1] * 10 + [2] * 4)
                    np.testing.assert_array_equal(np.float32(joined["CLOSE"]), joined["close"])
                    left = ybdbase.join(ex, base, how="left")
                    self.assertEqual(len(left), len(rows))
                    self.assertTrue(pd.isna(left["close"].iloc[-1]))
            intraday = ybdbase.read_export(self.write("m.csv", export_bytes(
                ["2024-1-3 093100,名,SHHQ,600000,1.0,0.0", "2024-1-3 150000,名,SHHQ,600000,1.0,0.0"])))
            joined = ybdbase.join(intraday, base)
            self.assertEqual(joined["close"].tolist(), [HEADS[1][2]["close"][1]] * 2)
            with self.assertRaises(ValueError):
                ybdbase.join(intraday, f.to_frame(repeated_heads=True))


def open_handles(path):
    """The file descriptors of this process open on path."""
    folder = "/proc/self/fd"
    out = []
    for fd in os.listdir(folder):
        try:
            if os.path.realpath(os.path.join(folder, fd)) == os.path.realpath(path):
                out.append(fd)
        except OSError:
            pass
    return out


class NoFileLeftOpen(Folder):
    def test_no_read_leaves_its_file_open(self):
        path, data = self.small(), odd_export(100)[0]
        ex = self.write("e.csv", data)

        def abandoned(iterator):
            next(iterator)
            return iterator  # dropped by the caller half way

        reads = [("open", path, lambda: ybdbase.open(path)), ("to_frame", path, lambda: ybdbase.open(path).to_frame()),
                 ("chunks", path, lambda: abandoned(ybdbase.open(path).chunks())),
                 ("check", path, lambda: ybdbase.open(path).check()), ("iterated", path, lambda: list(ybdbase.open(path))),
                 ("read_export", ex, lambda: ybdbase.read_export(ex)),
                 ("export chunks", ex, lambda: abandoned(ybdbase.read_export(ex, chunksize=10)))]
        for what, target, read in reads:
            with self.subTest(read=what), warnings.catch_warnings():
                warnings.simplefilter("error", ResourceWarning)
                kept = read()
                del kept
                self.assertEqual(open_handles(target), [])

    def test_a_file_replaced_while_an_object_holds_it_is_a_format_error(self):
        path = self.small()
        f = ybdbase.open(path)
        self.assertEqual(open_handles(path), [])  # nothing held: the writer may replace it
        os.replace(self.write("new.dat", base_data_bytes(DAYS[:3], HEADS[:1])), path)
        with self.assertRaises(ybdbase.FormatError) as raised:
            f.items(0)
        self.assertIn("changed since it was opened", str(raised.exception))


def package_imports(path, modules):
    """(the package modules a module's file imports, those of them imported inside a function); a name
    imported from the package itself (from ybdbase import __version__) counts as its __init__."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    in_function = {id(n) for fn in ast.walk(tree) if isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
                   for n in ast.walk(fn)}
    found, in_functions = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            targets = [a.name.split(".") for a in node.names]
            names = {t[1] if len(t) > 1 else "__init__" for t in targets if t[0] == "ybdbase"}
        elif isinstance(node, ast.ImportFrom):
            module = "ybdbase" + ("." + node.module if node.module else "") if node.level else node.module
            parts = module.split(".")
            if parts[0] != "ybdbase":
                continue
            names = {parts[1]} if len(parts) > 1 else {a.name if a.name in modules else "__init__" for a in node.names}
        else:
            continue
        found |= names
        if id(node) in in_function:
            in_functions |= names
    return found, in_functions


class ImportGraph(unittest.TestCase):
    """No module of the package imports, directly or through others, a module that imports it back, and each
    one imports alone; pandas stays out until a frame is made."""

    def test_no_module_reaches_itself_through_its_imports(self):
        folder = os.path.join(PACKAGE, "ybdbase")
        modules = sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".py"))
        graph = {}
        for m in modules:
            graph[m], in_functions = package_imports(os.path.join(folder, m + ".py"), modules)
            self.assertEqual(in_functions, set(), "%s.py imports package modules inside a function" % m)
        self.assertIn("format", graph["checks"])  # the walk finds the imports
        for m in modules:
            reached, todo = set(), list(graph[m])
            while todo:
                n = todo.pop()
                if n not in reached:
                    reached.add(n)
                    todo += graph.get(n, ())
            self.assertNotIn(m, reached, "%s.py reaches itself through %s" % (m, sorted(reached)))

    def test_each_module_imports_alone_without_pandas(self):
        folder = os.path.join(PACKAGE, "ybdbase")
        names = ["ybdbase"] + ["ybdbase." + n[:-3] for n in sorted(os.listdir(folder))
                               if n.endswith(".py") and n not in ("__init__.py", "__main__.py")]
        for name in names:
            with self.subTest(module=name):
                run = subprocess.run([sys.executable, "-c", "import sys, %s; print('pandas' in sys.modules)" % name],
                                     env=dict(os.environ, PYTHONPATH=PACKAGE), capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (0, "False\n"), run.stderr)


def layout_of(dtype, offset):
    """A record member as the C++ dump gives it: [offset, size, element kind, element count]; bytes (a
    byte string, or uint8 as the code is read) are kind "S", one byte each."""
    base, count = dtype.base, int(np.prod(dtype.shape, dtype=np.int64))
    if base.str[0] not in "<|":
        return "byte order %s" % base.str
    if base.kind == "S":
        return [offset, dtype.itemsize, "S", dtype.itemsize]
    return [offset, dtype.itemsize, "S" if base.str == "|u1" else base.kind, count]


@unittest.skipUnless(os.access(LAYOUT, os.X_OK), "no layout_dump (tests/support/layout_dump.cpp)")
class LayoutOfTheProduct(unittest.TestCase):
    """The format module against the C++ headers the plug-in writes both files by, name for name."""

    @classmethod
    def setUpClass(cls):
        cls.cpp = json.loads(subprocess.run([LAYOUT], capture_output=True, check=True).stdout)

    def test_records_have_the_sizes_offsets_and_types_of_the_structs(self):
        f = ybdbase.format
        records = [  # C++ record, the format module's dtype, (C++ member, its field; None: the dtype itself)
            ("SYBDBaseFileHead", f.HEADER, [("dwMagic", "magic"), ("nDateCount", "date_count"),
                                            ("nGoodsCount", "goods_count")]),
            ("SYBDBaseGoodsHead", f.RAW_HEAD, [("szCode", "code"), ("nIndexFlag", "index_flag"),
                                               ("nItemCount", "item_count")]),
            ("SYBDBaseDateItem", f.DATE, [("dwDate", None)]),
            ("SYBDBaseGoodsItem", f.RAW_ITEM, [("nDateIndex", "date_index"), ("fClose", "close"),
                                               ("fForwardReturn", "forward_return"), ("nChange", "change"),
                                               ("nMaxChange", "max_change")]),
        ]
        self.assertEqual(sorted(self.cpp["records"]), sorted(r[0] for r in records))
        for record, dtype, members in records:
            with self.subTest(record=record):
                cpp = self.cpp["records"][record]
                self.assertEqual(dtype.itemsize, cpp["size"])
                self.assertEqual(list(cpp["members"]), [m for m, _ in members])
                self.assertEqual(list(dtype.names or [None]), [field for _, field in members])
                for member, field in members:
                    got = layout_of(dtype, 0) if field is None else layout_of(*dtype.fields[field][:2])
                    self.assertEqual(got, cpp["members"][member], "%s.%s as %s" % (record, member, field))
        self.assertEqual((f.HEADER_SIZE, f.HEAD_SIZE, f.DATE_SIZE, f.ITEM_SIZE),
                         tuple(self.cpp["records"][r[0]]["size"] for r in records))

    def test_constants_are_the_headers(self):
        f, cpp = ybdbase.format, self.cpp
        cases = [  # section, C++ name, its value as the dump gives it, the format module's
            ("basedata", "kMagic", bytes.fromhex(cpp["basedata"]["kMagic"]), f.MAGIC),
            ("basedata", "kFirstDate", cpp["basedata"]["kFirstDate"], f.FIRST_DATE),
            ("basedata", "kMaxCodeLength", cpp["basedata"]["kMaxCodeLength"] + 1, f.CODE_WIDTH),  # and its zero
            ("basedata", "kNoValue", cpp["basedata"]["kNoValue"], f.NO_VALUE),
            ("basedata", "kNoForwardReturn", np.float32(cpp["basedata"]["kNoForwardReturn"]),
             np.float32(f.NO_FORWARD_RETURN)),
            ("basedata", "kChangeSpan", cpp["basedata"]["kChangeSpan"], f.CHANGE_SPAN),
        ]
        texts = [("kHeaderText", f.EXPORT_HEADER), ("kSeparator", f.SEPARATOR), ("kLineEnd", f.LINE_END),
                 ("kFullWidthComma", f.FULL_WIDTH_COMMA), ("kQuote", f.QUOTE),
                 ("kQuotedWhenHolding", f.QUOTED_WHEN_HOLDING)]
        cases += [("export", name, bytes.fromhex(cpp["export"][name]), text.encode(f.CODE_ENCODING))
                  for name, text in texts]
        for section in ("basedata", "export"):
            self.assertEqual(sorted(cpp[section]), sorted(c[1] for c in cases if c[0] == section))
        for section, name, want, got in cases:
            with self.subTest(constant=name):
                self.assertEqual(got, want)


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

    def test_help_and_version(self):
        with open(os.path.join(REPO, "res", "version.h")) as f:
            version = re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)
        self.assertEqual(ybdbase.__version__, version)
        for args, rc, out in ((["--help"], 0, b"usage: ybdbase info FILE"), (["-h"], 0, b"usage: ybdbase info FILE"),
                              (["--version"], 0, ("ybdbase %s\n" % version).encode()), ([], 2, b"")):
            with self.subTest(args=args):
                run = run_python_cli(*args)
                self.assertEqual(run.returncode, rc, run.stderr)
                self.assertTrue(run.stdout.startswith(out), run.stdout)

    def test_pip_installs_the_package_with_its_version_from_the_system_pythons_venv(self):
        venv = os.path.join(self.folder, "venv")
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                                  PACKAGE + "[pandas]"], capture_output=True, text=True)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        path = self.small()
        probe = ("import ybdbase, sys; f = ybdbase.open(sys.argv[1]); f.check(); "
                 "print(ybdbase.__file__, ybdbase.__version__, f.to_frame().shape)")
        run = subprocess.run([python, "-c", probe, path], capture_output=True, text=True, cwd=self.folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        where, version, shape = run.stdout.split(" ", 2)
        self.assertTrue(where.startswith(venv), where)
        self.assertEqual(version, ybdbase.__version__)
        self.assertEqual(shape.strip(), str(ybdbase.open(path).to_frame().shape))


if __name__ == "__main__":
    unittest.main()
