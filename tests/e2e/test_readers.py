"""The readers where their users work: ybdbase.exe under Wine and the Python package in tools/python,
each against the native tools/ybdbase on files the plug-in wrote through the host, the Python reader
of command 1's export files on files the plug-in exported, and the README's Python examples on the
demo's own files."""
import csv
import io
import os
import shutil
import struct
import subprocess
import sys
import unittest

import numpy as np
import pandas as pd

import qeltest

sys.path.insert(0, os.path.join(qeltest.REPO, "tools", "python"))
import ybdbase  # noqa: E402
from ybdbase.format import CODE_WIDTH, HEAD_SIZE, HEADER_SIZE, MAGIC, RAW_HEAD, file_size, items_offset  # noqa: E402

NATIVE = os.path.join(qeltest.BUILD, "native", "tools", "ybdbase")
EXE = os.path.join(qeltest.BUILD, "win32", "ybdbase.exe")
WINE_RUN = os.path.join(qeltest.REPO, "scripts", "wine-run")
PYTHON_PACKAGE = os.path.join(qeltest.REPO, "tools", "python")
SAMPLE = os.path.join(qeltest.BUILD, "market")
BOARD_A = "内地股市\\沪深A股"
BOARD_B = "内地股市\\新行业板块指数"


def native(*args, cwd):
    return subprocess.run([NATIVE] + list(args), cwd=cwd, capture_output=True)


def exe(*args, cwd):
    env = dict(os.environ, BUILD_DIR=qeltest.BUILD)
    return qeltest.run_tree([WINE_RUN, EXE] + list(args), 120, cwd=cwd, env=env)


def python_cli(*args, cwd):
    env = dict(os.environ, PYTHONPATH=PYTHON_PACKAGE)
    return subprocess.run([sys.executable, "-m", "ybdbase"] + list(args), cwd=cwd, capture_output=True, env=env)


READERS = {"ybdbase.exe": exe, "ybdbase.py": python_cli}


def in_file_order(frame):
    """A long frame of every head in the file's order (by head, then date), its keys as columns."""
    return frame.reset_index().sort_values(["head", "date"], kind="stable").reset_index(drop=True)


def write_base_data(market):
    """Command 2 on a market; the path of the file it wrote, in a folder of its own."""
    drive = qeltest.tmpdir("readers-d")
    os.makedirs(os.path.join(drive, "tarvene"))
    run = qeltest.run_host("basedata", market=market, env={"QEL_DRIVE_D": drive})
    path = os.path.join(drive, "tarvene", "ybdbase.dat")
    assert run.rc == 0 and os.path.getsize(path) > 12, run
    return path


def small_market(folder):
    """Fixed entries, both boards, a security twice, one with no bar from 2004 and one that starts late."""
    days = [20031230, 20031231, 20040102, 20040105, 20040106, 20040107, 20040108, 20040109, 20040112,
            20040113, 20040114, 20040115]

    def bars(dates, base):
        return [(d, base + i * 0.25, base + i * 0.25 + 0.5, base + i * 0.25 - 0.5, base + i * 0.25 + 0.1,
                 1000 + i, 10000.0 + i) for i, d in enumerate(dates)]

    m = qeltest.Market(folder)
    m.goods("BR010Z", "基准").goods("SHHQ000001", "上证指数", 1).goods("SHHQ600000", "浦发银行")
    m.goods("SZHQ000001", "平安银行").goods("SZHQ000002", "万科").goods("SZHQ300750", "宁德")
    m.board(BOARD_A, ["SHHQ600000", "SZHQ000001", "SZHQ000002", "SZHQ300750"])
    m.board(BOARD_B, ["SHHQ000001", "SZHQ000001"])
    m.day("BR010Z", bars(days[2:], 100.0)).day("SHHQ000001", bars(days, 3000.0))
    m.day("SHHQ600000", bars(days, 10.0)).day("SZHQ000001", bars(days[4:], 8.0))
    m.day("SZHQ000002", bars(days[:2], 5.0)).day("SZHQ300750", bars(days[9:], 0.0))  # closes from 0.1 up
    return m.write()


class Readers(unittest.TestCase):
    """Every reader gives the native reader's answer, byte for byte."""

    @classmethod
    def setUpClass(cls):
        if not os.access(NATIVE, os.X_OK):
            raise unittest.SkipTest("the native reader %s is not built" % NATIVE)
        assert os.access(EXE, os.X_OK), "%s is not built" % EXE
        cls.dirs = []
        market = qeltest.tmpdir("readers-market")
        cls.dirs.append(market)
        cls.files = {"bundled market": write_base_data(SAMPLE), "small market": write_base_data(small_market(market))}
        cls.dirs += [os.path.dirname(os.path.dirname(p)) for p in cls.files.values()]

    @classmethod
    def tearDownClass(cls):
        for d in cls.dirs:
            qeltest.remove(d)

    def damaged(self, name, data):
        folder = qeltest.tmpdir("readers-damaged")
        self.addCleanup(qeltest.remove, folder)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        return folder

    def assertSameAnswer(self, args, folder, readers=READERS):
        """Exit code, standard output and standard error of each reader equal the native reader's."""
        want = native(*args, cwd=folder)
        for name, reader in readers.items():
            got = reader(*args, cwd=folder)
            with self.subTest(reader=name, args=args):
                self.assertEqual((got.returncode, got.stderr.decode("latin-1")),
                                 (want.returncode, want.stderr.decode("latin-1")))
                self.assertTrue(got.stdout == want.stdout, "%s %s: output differs from the native reader's"
                                % (name, " ".join(args)))
        return want

    def test_the_plugins_files_read_the_same_everywhere(self):
        for what, path in self.files.items():
            folder, name = os.path.split(path)
            info = self.assertSameAnswer(["info", name], folder)
            self.assertEqual(info.returncode, 0, info.stdout)
            self.assertIn(b"\nviolations: 0\n", info.stdout)
            self.assertSameAnswer(["dump", name], folder)
            self.assertSameAnswer(["dump", name, "--code", "SHHQ000001"], folder)
            missing = self.assertSameAnswer(["dump", name, "--code", "SHHQ999999"], folder)
            self.assertEqual(missing.returncode, 1)
            self.assertIn(b"no head has the code SHHQ999999", missing.stderr)

    def test_the_python_reader_gives_the_dumps_values(self):
        for what, path in self.files.items():
            dump = native("dump", path, cwd=None)
            rows = list(csv.DictReader(io.StringIO(dump.stdout.decode())))
            f = ybdbase.open(path)
            f.check()
            frame = in_file_order(f.to_frame(raw=True, repeated_heads=True))
            with self.subTest(file=what):
                self.assertEqual(len(frame), len(rows))
                self.assertEqual(len(frame), int(f.heads["item_count"].sum()))
                self.assertEqual(frame["code"].map(type).unique().tolist(), [str])
                by_head = {}
                for r in rows:
                    by_head.setdefault(int(r["head"]), []).append(r)
                for i, head in enumerate(f.heads):
                    items = f.items(i, raw=True)
                    want = by_head.get(i, [])
                    self.assertEqual(len(items), head["item_count"])
                    self.assertEqual([r["code"] for r in want], [head["code"]] * len(want))
                    self.assertEqual(items["date_index"].tolist(), [int(r["date_index"]) for r in want])
                    self.assertEqual([d.isoformat() for d in items["date"].tolist()], [r["date"] for r in want])
                    for field, column in (("close", "close"), ("forward_return", "forward_return")):
                        self.assertEqual(items[field].tolist(), [float(np.float32(r[column])) for r in want])
                    for k in range(6):
                        self.assertEqual(items["change"][:, k].tolist(), [int(r["change_%d" % (k + 1)]) for r in want])
                        self.assertEqual(items["max_change"][:, k].tolist(),
                                         [int(r["max_change_%d" % (k + 1)]) for r in want])
                columns = ["date", "code", "head", "index_flag", "close", "forward_return"]
                columns += ["change_%d" % k for k in range(1, 7)] + ["max_change_%d" % k for k in range(1, 7)]
                self.assertEqual(list(frame.columns), columns)
                self.assertEqual(frame["head"].tolist(), [int(r["head"]) for r in rows])
                self.assertEqual(frame["date"].dt.strftime("%Y-%m-%d").tolist(), [r["date"] for r in rows])
                self.assertEqual(frame["change_3"].tolist(), [int(r["change_3"]) for r in rows])
                # Every column of the frame, with its markers missing, value for value against the dump's text.
                missing = in_file_order(f.to_frame(repeated_heads=True))
                self.assertEqual(missing["index_flag"].tolist(), [int(f.heads["index_flag"][int(r["head"])]) for r in rows])
                for column in ybdbase.FIELDS:
                    marker = "-200" if column == "forward_return" else str(ybdbase.NO_VALUE)
                    want = [None if r[column] == marker else float(np.float32(r[column])) for r in rows]
                    got = [None if pd.isna(v) else float(v) for v in missing[column].tolist()]
                    self.assertEqual(got, want, column)

    def test_no_value_changes_as_nan_masked_or_percent(self):
        f = ybdbase.open(self.files["small market"])
        i = f.head_index("SZHQ300750")  # starts late: its first items have no earlier closes
        raw, pct, masked = f.items(i, raw=True), f.items(i, percent=True), f.items(i, masked=True)
        no_value = raw["change"] == ybdbase.NO_VALUE
        self.assertTrue(no_value.any() and not no_value.all())
        np.testing.assert_array_equal(np.isnan(pct["change"]), no_value)
        np.testing.assert_array_equal(pct["change"][~no_value], raw["change"][~no_value] / 100.0)
        np.testing.assert_array_equal(masked["change"].mask, no_value)
        self.assertEqual(f.to_frame(code="SZHQ300750").index.get_level_values("code").tolist(), ["SZHQ300750"] * len(raw))

    def test_broken_files_are_named_with_the_reason(self):
        with open(self.files["small market"], "rb") as f:
            good = f.read()
        dates, goods = struct.unpack_from("<ii", good, 4)
        unfinished = bytearray(good)
        count_at = RAW_HEAD.fields["item_count"][1]
        for i in range(goods):
            struct.pack_into("<i", unfinished, HEADER_SIZE + HEAD_SIZE * i + count_at, 0)
        cases = [  # name, bytes, exit codes of info and dump, reason
            ("magic.dat", b"BDBX" + good[4:], 2, 2, 'not a base data file: magic "BDBX", expected "BDBY"'),
            ("text.dat", b"date,open\n", 2, 2, 'not a base data file: magic "date"'),
            ("cut-items.dat", good[:-30], 1, 2, "truncated: %d bytes expected, %d found" % (len(good), len(good) - 30)),
            ("cut-heads.dat", good[:40], 2, 2, "truncated: %d bytes expected, 40 found" % items_offset(goods, dates)),
            ("unfinished.dat", bytes(unfinished), 1, 0, "an unfinished file"),
        ]
        for name, data, rc, dump_rc, reason in cases:
            folder = self.damaged(name, data)
            info = self.assertSameAnswer(["info", name], folder)
            self.assertEqual(info.returncode, rc, name)
            self.assertIn(reason, (info.stdout + info.stderr).decode(), name)
            dump = self.assertSameAnswer(["dump", name], folder)
            self.assertEqual(dump.returncode, dump_rc, name)
            with self.subTest(python=name):
                with self.assertRaises(ybdbase.FormatError) as raised:
                    ybdbase.open(os.path.join(folder, name)).check()
                self.assertIn(reason, str(raised.exception))
                self.assertTrue(str(raised.exception).startswith(os.path.join(folder, name) + ": "))

    def test_a_folder_or_a_device_is_no_file(self):
        folder = qeltest.tmpdir("readers-folder")
        self.addCleanup(qeltest.remove, folder)
        os.makedirs(os.path.join(folder, "sub"))
        answer = self.assertSameAnswer(["info", "sub"], folder)
        self.assertEqual((answer.returncode, answer.stderr), (2, b"ybdbase: sub: is a folder, not a file\n"))
        self.assertEqual(python_cli("info", "/dev/zero", cwd=folder).stderr, native("info", "/dev/zero", cwd=folder).stderr)
        device = exe("info", "NUL", cwd=folder)
        self.assertEqual((device.returncode, device.stderr), (2, b"ybdbase: NUL: not a regular file (a device or a pipe)\n"))

    def test_every_binary32_value_is_printed_as_the_native_reader_prints_it(self):
        # Random bit patterns, with zeros, infinities, NaNs, the smallest and largest values.
        rng = np.random.default_rng(10)
        special = np.array([0, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 1, 0x007FFFFF,
                            0x7F7FFFFF, 0x3F800000, 0x4B800000, 0x4CBEBC20, 0x38D1B717], dtype=np.uint32)
        bits = np.concatenate([special, rng.integers(0, 2 ** 32, 20000, dtype=np.uint32),
                               np.float32(rng.uniform(0, 3000, 5000)).view(np.uint32)])
        n = (len(bits) + 1) // 2
        items = np.zeros(n, dtype=ybdbase.RAW_ITEM)
        values = np.resize(bits, 2 * n).view(np.float32)
        items["close"], items["forward_return"] = values[:n], values[n:]
        data = MAGIC + struct.pack("<ii", 1, 1) + b"SHHQ600000".ljust(CODE_WIDTH, b"\0") + struct.pack("<iiI", 0, n, 20040101)
        folder = self.damaged("floats.dat", data + items.tobytes())
        self.assertSameAnswer(["dump", "floats.dat"], folder)

    def test_files_past_2_gb(self):
        # A head with 36 million items (zero bytes, never written: a sparse file), then one real item.
        folder = qeltest.tmpdir("readers-big")
        self.addCleanup(qeltest.remove, folder)
        count = 36000000
        with open(os.path.join(folder, "big.dat"), "wb") as f:
            f.write(MAGIC + struct.pack("<ii", 1, 2))
            f.write(b"SHHQ600000".ljust(CODE_WIDTH, b"\0") + struct.pack("<ii", 0, count))
            f.write(b"SHHQ000001".ljust(CODE_WIDTH, b"\0") + struct.pack("<ii", 1, 1) + struct.pack("<I", 20040101))
            f.seek(file_size(2, 1, count))
            f.write(struct.pack("<iff6i6i", 0, 12.5, -200.0, *([1] * 6), *([1] * 6)))
        self.assertGreater(os.path.getsize(os.path.join(folder, "big.dat")), 2 ** 31)
        info = self.assertSameAnswer(["info", "big.dat"], folder)
        self.assertIn(b"size: 2160000134 bytes\n", info.stdout)
        dump = self.assertSameAnswer(["dump", "big.dat", "--code", "SHHQ000001"], folder)
        self.assertTrue(dump.stdout.endswith(b"\n1,SHHQ000001,0,0,2004-01-01,12.5,-200,1,1,1,1,1,1,1,1,1,1,1,1\n"))


def export(market, folder, period, first, last, boards, args):
    """Command 1 through the dialog; the written file's path."""
    run = qeltest.run_host("export", "--period", period, "--from", first, "--to", last,
                           "--boards", "".join(b + "," for b in boards), "--args", args, "--folder", folder,
                           "--type", ".csv", market=market, home=os.path.join(folder, "home"))
    assert run.rc == 0 and len(run.lines) == 1, run
    return run.lines[0]


# Characters of code page 936's user-defined areas (AA A1, A3 A0, A8 BC, F8 A1, A1 40 in the file).
USER_DEFINED = "\ue000\ue5e5\ue7c7\ue234\ue4c6"


def odd_names_market(folder):
    """Names that need the file's quoting and code page 936's single byte and user-defined areas: a comma, a
    quote, the euro, characters Python's "gbk" lacks."""
    days = [20240102, 20240103, 20240104]
    m = qeltest.Market(folder)
    m.goods("BR010Z", "基准").goods("SHHQ000001", "上证指数", 1).goods("SHHQ600000", "浦发,银行")
    m.goods("SZHQ000001", '平安"银行"').goods("SZHQ000002", "万科€A").goods("SZHQ000004", "自造" + USER_DEFINED)
    m.board(BOARD_A, ["SHHQ600000", "SZHQ000001", "SZHQ000002", "SZHQ000004"])
    for k, code in enumerate(["SHHQ000001", "SHHQ600000", "SZHQ000001", "SZHQ000002", "SZHQ000004"]):
        m.day(code, [(d, 10.0 + k, 11.0 + k, 9.0 + k, 10.5 + k + i, 100, 1000.0) for i, d in enumerate(days)])
    return m.write()


# Every byte, and every lead byte with every second byte, through MultiByteToWideChar(936) (flags 0, as a
# program reading the file decodes it): one line "HEX: UNIT UNIT ..." each.
CP936_TABLE_C = r"""
#include <windows.h>
#include <stdio.h>
static void one(const unsigned char *b, int n) {
    WCHAR w[8]; int i, k = MultiByteToWideChar(936, 0, (const char *)b, n, w, 8);
    for (i = 0; i < n; i++) printf("%02X", b[i]);
    printf(":");
    for (i = 0; i < k; i++) printf(" %04X", w[i]);
    printf("\n");
}
int main(void) {
    unsigned char b[2]; int lead, trail;
    for (lead = 0; lead < 256; lead++) { b[0] = (unsigned char)lead; one(b, 1); }
    for (lead = 0x81; lead <= 0xFE; lead++)
        for (trail = 0; trail < 256; trail++) { b[0] = (unsigned char)lead; b[1] = (unsigned char)trail; one(b, 2); }
    return 0;
}
"""


class CodePage936(unittest.TestCase):
    def test_decoding_is_windows_for_every_byte_and_byte_pair(self):
        folder = qeltest.tmpdir("readers-cp936")
        self.addCleanup(qeltest.remove, folder)
        with open(os.path.join(folder, "table.c"), "w") as f:
            f.write(CP936_TABLE_C)
        program = os.path.join(folder, "table.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-o", program, os.path.join(folder, "table.c")], check=True)
        run = qeltest.run_tree([WINE_RUN, program], 120, env=dict(os.environ, BUILD_DIR=qeltest.BUILD))
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().replace("\r", "").splitlines()
        self.assertEqual(len(lines), 256 + 126 * 256)
        wrong = []
        for line in lines:
            data, units = line.split(":")
            want = "".join(chr(int(u, 16)) for u in units.split())
            if ybdbase.decode_cp936(bytes.fromhex(data)) != want:
                wrong.append((data, want))
        self.assertEqual(wrong[:20], [])


class ExportFiles(unittest.TestCase):
    """ybdbase.read_export on files command 1 wrote: every field typed as the file's text has it."""

    def setUp(self):
        self.folder = qeltest.tmpdir("readers-export")
        self.addCleanup(qeltest.remove, self.folder)

    def assertReadAsWritten(self, path, intraday):
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        rows = list(csv.reader(io.StringIO(ybdbase.decode_cp936(b"\n".join(lines[:-1])))))
        frame = ybdbase.read_export(path)
        self.assertEqual(list(frame.columns), rows[0][:4] + ["full_code"] + rows[0][4:])
        self.assertEqual(len(frame), len(rows) - 1)
        self.assertGreater(len(frame), 0)
        form = "%Y-%m-%d %H%M%S" if intraday else "%Y-%m-%d"
        self.assertEqual([t.strftime(form).replace("-0", "-") for t in frame["时间"]], [r[0] for r in rows[1:]])
        for k, column in enumerate(rows[0][1:4], 1):
            self.assertEqual(frame[column].tolist(), [r[k] for r in rows[1:]], column)
        self.assertEqual(frame["full_code"].tolist(), [r[2] + r[3] for r in rows[1:]])
        for k, column in enumerate(rows[0][4:], 4):
            self.assertEqual(frame[column].dtype, np.float64)
            self.assertEqual(frame[column].tolist(), [float(r[k]) for r in rows[1:]], column)
        return frame

    def test_daily_and_one_minute_exports_of_the_bundled_market(self):
        for period, first, last, intraday in (("日线", "2024-01-02", "2024-06-28", False),
                                              ("1分钟", "2024-09-02", "2024-09-03", True)):
            with self.subTest(period=period):
                path = export(SAMPLE, self.folder, period, first, last, [BOARD_A], "CLOSE,MA(5),MACD(12,26,9),")
                frame = self.assertReadAsWritten(path, intraday)
                self.assertIn("000001", frame["代码"].tolist())
                self.assertEqual(frame["时间"].dt.second.eq(0).all() and
                                 bool((frame["时间"].dt.hour > 0).all()), intraday)

    def test_names_with_a_comma_a_quote_the_euro_sign_and_user_defined_characters(self):
        market = odd_names_market(os.path.join(self.folder, "market"))
        path = export(market, self.folder, "日线", "2024-01-02", "2024-01-04", [BOARD_A], "CLOSE,")
        with open(path, "rb") as f:
            data = f.read()
        self.assertIn(b'"\xc6\xbd\xb0\xb2""', data)  # 平安 then the doubled quote
        self.assertIn("万科".encode("gbk") + b"\x80A", data)  # the euro as the single byte 0x80
        self.assertIn(b"\xaa\xa1\xa3\xa0\xa8\xbc\xf8\xa1\xa1\x40", data)  # as the host's Windows encodes them
        frame = self.assertReadAsWritten(path, False)
        self.assertEqual(sorted(set(frame["股票的名称"])), sorted({"浦发,银行", '平安"银行"', "万科€A", "自造" + USER_DEFINED}))

    def test_a_file_cut_in_the_middle_of_a_line(self):
        path = export(SAMPLE, self.folder, "日线", "2024-01-02", "2024-03-29", [BOARD_A], "CLOSE,")
        with open(path, "rb") as f:
            data = f.read()
        whole = data.rfind(b"\r\n", 0, len(data) // 2) + 2
        cut = os.path.join(self.folder, "cut.csv")
        with open(cut, "wb") as f:
            f.write(data[:whole + 7])
        with self.assertWarns(ybdbase.CutFileWarning):
            frame = ybdbase.read_export(cut)
        with open(os.path.join(self.folder, "whole.csv"), "wb") as f:
            f.write(data[:whole])
        pd.testing.assert_frame_equal(frame, ybdbase.read_export(os.path.join(self.folder, "whole.csv")))
        self.assertEqual(len(frame), data[:whole].count(b"\n") - 1)


# The README's Python examples, run as doctests by the Python given, in the folder of the demo's files.
RUN_DOCTESTS = r"""
import doctest, sys
with open(sys.argv[1], encoding="utf-8") as f:
    test = doctest.DocTestParser().get_doctest(f.read(), {}, "README.md", "README.md", 0)
import ybdbase
print("package", ybdbase.__file__)
result = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE).run(test)
print("examples", result.attempted)
sys.exit(1 if result.failed or result.attempted < 20 else 0)
"""
README_EXPORT = "20240101-20241231_OutPutFile(2024-9-20_9：7：2).csv"  # the name the README's examples give it


class DemoFiles(unittest.TestCase):
    """The demo's own files (scripts/demo's export and command 2 on the bundled market), as the README's
    examples and a researcher read them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = qeltest.tmpdir("readers-demo")
        exported = export(SAMPLE, cls.folder, "日线", "2024-01-01", "2024-12-31", [BOARD_A, BOARD_B],
                          "CLOSE,MA(5),MACD(12,26,9),")  # as scripts/demo exports
        os.rename(exported, os.path.join(cls.folder, README_EXPORT))
        made = write_base_data(SAMPLE)
        shutil.move(made, os.path.join(cls.folder, "ybdbase.dat"))
        qeltest.remove(os.path.dirname(os.path.dirname(made)))
        cls.base = ybdbase.open(os.path.join(cls.folder, "ybdbase.dat"))
        cls.export = ybdbase.read_export(os.path.join(cls.folder, README_EXPORT), english=True)

    @classmethod
    def tearDownClass(cls):
        qeltest.remove(cls.folder)

    def run_readme(self, python, env):
        with open(os.path.join(self.folder, "doctests.py"), "w") as f:
            f.write(RUN_DOCTESTS)
        return subprocess.run([python, os.path.join(self.folder, "doctests.py"), os.path.join(qeltest.REPO, "README.md")],
                              cwd=self.folder, env=env, capture_output=True, text=True)

    def test_the_readmes_examples_from_the_source_tree_and_from_a_venv_of_the_wheel(self):
        run = self.run_readme(sys.executable, dict(os.environ, PYTHONPATH=PYTHON_PACKAGE))
        self.assertEqual(run.returncode, 0, run.stdout[-6000:] + run.stderr[-3000:])
        self.assertIn("package " + PYTHON_PACKAGE, run.stdout)
        venv = os.path.join(self.folder, "venv")  # the README's lines
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
        install = subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--quiet", "--no-build-isolation",
                                  "--no-index", PYTHON_PACKAGE + "[pandas]"], capture_output=True, text=True)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        run = self.run_readme(os.path.join(venv, "bin", "python"), env)
        self.assertEqual(run.returncode, 0, run.stdout[-6000:] + run.stderr[-3000:])
        self.assertIn("package " + venv, run.stdout)

    def test_a_cross_section_counts_each_security_once(self):
        f = self.base
        repeated = [c for c in set(f.heads["code"]) if list(f.heads["code"]).count(c) > 1]
        self.assertEqual(repeated, ["SHHQ000001"])  # a fixed entry and a member of a board
        for day in ("2004-01-02", "2024-09-19"):
            with self.subTest(day=day):
                panel = f.panel("change_1")
                mean = f.to_frame().groupby("date").change_1.mean()[day]
                self.assertEqual(mean, panel.mean(axis=1)[day])
                self.assertEqual(f.to_frame().loc[day].index.tolist(), panel.loc[day].dropna().index.tolist())
                twice = f.to_frame(repeated_heads=True).loc[day]
                self.assertEqual(len(twice), len(f.to_frame().loc[day]) + 1)

    def test_the_export_joins_the_base_data_on_every_row_it_should(self):
        f, ex = self.base, self.export
        calendar = set(f.calendar.astype("datetime64[ns]").tolist())
        codes = set(f.heads["code"])
        # What the base data holds of each export row, found by hand: its items by code and date.
        closes = {}
        for code in codes:
            items = f.items(f.head_index(code))
            closes.update({(code, np.datetime64(d, "ns").item()): c for d, c in zip(items["date"], items["close"])})
        should = [(c, t.value) in closes for c, t in zip(ex["full_code"], ex["time"])]
        self.assertTrue(all(should))
        self.assertTrue(set(ex["full_code"]) <= codes and {t.value for t in ex["time"]} <= calendar)
        joined = ybdbase.join(ex, f.to_frame())
        self.assertEqual(len(joined), sum(should))
        self.assertEqual(joined.index.tolist(), ex.index.tolist())
        self.assertEqual(joined["close"].tolist(), [closes[c, t.value] for c, t in zip(ex["full_code"], ex["time"])])
        self.assertTrue((np.float32(joined["CLOSE"]) == joined["close"]).all())
        pandas_merge = ex.merge(f.to_frame().reset_index(), left_on=["time", "full_code"], right_on=["date", "code"])
        self.assertEqual(len(pandas_merge), len(joined))


if __name__ == "__main__":
    unittest.main()
