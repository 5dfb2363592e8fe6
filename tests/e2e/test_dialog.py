"""The export dialog through the simulated host: its settings file, its checks at OK and their message
boxes, the pickers and the shell's folder browser, and command 1's state around a run.

Each run uses its own home folder, so the settings file OutPutCfg.ini is the test's own."""
import csv
import datetime
import os
import unittest

import qeltest

BOARD_A = "内地股市\\沪深A股"
BOARD_B = "内地股市\\中小板"
CAPTION = "QELDataExport"


def make_market(name, boards=(BOARD_A, BOARD_B), groups=None):
    m = qeltest.Market(os.path.join(qeltest.tmpdir(name), "market"))
    m.goods("SHHQ600000", "浦发银行").goods("SZHQ000001", "平安银行")
    for b in boards:
        m.board(b, ["SHHQ600000", "SZHQ000001"])
    for g in groups or ():
        m.group(*g)
    m.day("SHHQ600000", [(20240102, 1.0, 2.0, 0.5, 1.5, 100, 1000.0)])
    return m.write()


def win_path(path):
    """A Linux path as the plug-in sees it under Wine."""
    return "Z:" + path.replace("/", "\\")


def settings_path(home):
    return os.path.join(home, "Quarvel", "DataOutPut", "OutPutCfg.ini")


def write_settings(home, **keys):
    path = settings_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="gbk", newline="\r\n") as f:
        f.write("[DEFAULTBOARD]\n")
        for k, v in keys.items():
            f.write("%s=%s\n" % (k, v))


def read_settings(home):
    out = {}
    with open(settings_path(home), encoding="gbk") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if "=" in line:
                k, v = line.split("=", 1)
                out[k] = v
    return out


def stored(d):
    return "%04d/%02d/%02d" % (d.year, d.month, d.day)


class DialogCase(unittest.TestCase):
    market = None

    @classmethod
    def setUpClass(cls):
        cls.market = make_market("dialog")

    def setUp(self):
        self.home = qeltest.tmpdir("dialog-home")
        self.out = qeltest.tmpdir("dialog-out")

    def export(self, *args, home=None, market=None):
        return qeltest.run_host("export", *args, market=market or self.market, home=home or self.home)

    def valid(self, *extra):
        """The options of a run that passes every check."""
        return ("--boards", BOARD_A + ",", "--args", "CLOSE,", "--folder", self.out) + extra


class SettingsFile(DialogCase):
    def test_no_settings_file_gives_default_dates_and_txt(self):
        before = datetime.date.today()
        run = self.export(*self.valid())
        after = datetime.date.today()
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(len(run.lines), 1, run)
        self.assertTrue(run.lines[0].endswith(".txt"), run)
        saved = read_settings(self.home)
        self.assertIn(saved["EndDate"], {stored(d - datetime.timedelta(days=1)) for d in (before, after)})
        self.assertIn(saved["BeginDate"], {stored(d - datetime.timedelta(days=31)) for d in (before, after)})
        self.assertEqual(saved["DefaultBoards"], BOARD_A + ",")
        self.assertEqual(saved["DefaultArgs"], "CLOSE,")
        self.assertEqual(saved["DefaultFilePath"], win_path(self.out))

    def test_stored_values_come_back_and_the_type_is_never_stored(self):
        write_settings(self.home, BeginDate="2024/3/5", EndDate="2024/04/07", DefaultBoards=BOARD_B + ",",
                       DefaultArgs="OPEN,", DefaultFilePath=win_path(self.out))
        run = self.export("--type", ".csv")
        self.assertEqual(run.rc, 0, run)
        self.assertTrue(run.lines[0].endswith(".csv"), run)
        saved = read_settings(self.home)
        self.assertEqual((saved["BeginDate"], saved["EndDate"]), ("2024/03/05", "2024/04/07"))
        self.assertEqual(saved["DefaultBoards"], BOARD_B + ",")
        self.assertNotIn("FileType", "".join(saved))
        run = self.export()
        self.assertEqual(run.rc, 0, run)
        self.assertTrue(run.lines[0].endswith(".txt"), run)

    def saved_after_run_with_dates(self, begin, end):
        """A run from a fresh home whose settings hold these dates; the settings it saved at OK."""
        home = qeltest.tmpdir("dialog-home")
        write_settings(home, BeginDate=begin, EndDate=end)
        run = self.export(*self.valid(), home=home)
        self.assertEqual(run.rc, 0, run)
        return read_settings(home)

    def test_a_bad_stored_date_drops_both_dates(self):
        next_year = datetime.date.today().year + 1
        bad = ["2024/13/01", "2024/0/10", "2024/1/32", "2024/1/0", "2024/1/2/3", "2024//3", "2024/1",
               "%d/1/1" % next_year, "0/1/1", "abc", "1969/12/31", "1900/1/1"]
        yesterday = {stored(datetime.date.today() - datetime.timedelta(days=k)) for k in (0, 1, 2)}
        for value in bad:
            for begin, end in ((value, "2024/05/06"), ("2024/05/06", value)):
                with self.subTest(begin=begin, end=end):
                    saved = self.saved_after_run_with_dates(begin, end)
                    self.assertIn(saved["EndDate"], yesterday)
                    self.assertNotEqual(saved["BeginDate"], "2024/05/06")

    def test_stored_dates_read_leniently_and_normalised(self):
        cases = [
            # (BeginDate, EndDate, both as saved again)
            (" 2024/ 2/9x", "2024/3/1 ", ("2024/02/09", "2024/03/01")),  # leading blanks, trailing garbage
            ("2024/2/30", "2024/4/31", ("2024/03/01", "2024/05/01")),    # past the month's end rolls over
        ]
        for begin, end, want in cases:
            with self.subTest(begin=begin, end=end):
                saved = self.saved_after_run_with_dates(begin, end)
                self.assertEqual((saved["BeginDate"], saved["EndDate"]), want)

    def test_a_300_byte_board_list_survives_load_and_save(self):
        names = ["内地股市\\长名板块%02d" % i for i in range(20)]
        market = make_market("dialog-long", boards=names)
        boards = "".join(n + "," for n in names)
        self.assertGreater(len(boards.encode("gbk")), 300)
        write_settings(self.home, DefaultBoards=boards, DefaultArgs="CLOSE,",
                       DefaultFilePath=win_path(self.out))
        run = self.export(market=market)
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(read_settings(self.home)["DefaultBoards"], boards)

    def test_a_board_list_too_long_to_store_keeps_the_stored_one(self):
        # 34,000 bytes: the profile writer cuts or drops values from 32,767 bytes on, and answers success.
        boards = (BOARD_A + ",") * 2000
        self.assertGreater(len(boards.encode("gbk")), 32767)
        write_settings(self.home, DefaultBoards=boards, DefaultArgs="OPEN,", DefaultFilePath=win_path(self.out))
        for picks in (["--pick-board", BOARD_B], []):  # a longer list to save, then the one kept
            with self.subTest(picks=picks):
                run = self.export("--args", "CLOSE,", *picks)
                self.assertEqual(run.rc, 0, run.err[-2000:])
                saved = read_settings(self.home)
                self.assertTrue(saved["DefaultBoards"] == boards, "%d characters kept" % len(saved["DefaultBoards"]))
                self.assertEqual(saved["DefaultArgs"], "CLOSE,")


class Checks(DialogCase):
    def test_messages_in_rule_order(self):
        missing = os.path.join(self.out, "nowhere")
        cases = [
            # (boards, args, extra options, the one message)
            ("", "CLOSE,", (), "请将信息填全！"),
            (BOARD_A + ",", "", (), "请将信息填全！"),
            ("nosuch,", "NOPE", (), "板块名称:[nosuch]不存在。"),
            ("nosuch," + BOARD_A, "CLOSE,", (), "板块名称:[nosuch]不存在。"),   # a missing name before a comma
            (BOARD_A + "," + BOARD_B, "CLOSE,", (), "每个板块名称后面都要有英文逗号!请从新输入"),
            (BOARD_A + ",," + BOARD_B + ",", "CLOSE,", (), "板块名称:[]不存在。"),
            (BOARD_A + ", " + BOARD_B + ",", "CLOSE,", (), "板块名称:[ " + BOARD_B + "]不存在。"),
            (BOARD_A + ",", "CLOSE,NOPE", (), "每个指标名称后面都要有英文逗号!请从新输入"),
            (BOARD_A + ",", "CLOSE,NOPE,", (), "指标名称:[NOPE]不存在。"),
            (BOARD_A + ",", "NOPE(1,2),", (), "指标名称:[NOPE(1,2)]不存在。"),      # one entry with its commas
            (BOARD_A + ",", "CLOSE,", ("--type", ".xls"), "保存文件类型只能是.txt或.csv！"),
            (BOARD_A + ",", "CLOSE,", ("--type", ".xls", "--folder", missing), "保存文件类型只能是.txt或.csv！"),
            # An inverted range speaks last, naming both days.
            (BOARD_A + ",", "CLOSE,", ("--from", "2024-02-29", "--to", "2023-12-01"),
             "开始时间:[2024/02/29]晚于结束时间:[2023/12/01]。"),
            (BOARD_A + ",", "CLOSE,", ("--from", "2024-01-09", "--to", "2024-01-08"),
             "开始时间:[2024/01/09]晚于结束时间:[2024/01/08]。"),
            (BOARD_A + ",", "CLOSE,", ("--from", "2024-02-29", "--to", "2023-12-01", "--folder", missing),
             "保存文件位置:[" + win_path(missing) + "]不存在。"),
            ("nosuch,", "CLOSE,", ("--from", "2024-02-29", "--to", "2023-12-01"), "板块名称:[nosuch]不存在。"),
        ]
        for boards, args, extra, message in cases:
            with self.subTest(boards=boards, args=args, extra=extra):
                run = self.export("--boards", boards, "--args", args, "--folder", self.out, *extra)
                self.assertEqual(run.rc, 1, run)
                self.assertEqual(run.boxes, [(CAPTION, message)])
                self.assertEqual(run.lines, [])
                self.assertEqual(os.listdir(self.out), [])
                self.assertIn("qelhost: command 1 after OK: enabled", run.err)  # no run: the dialog stays
                self.assertFalse(os.path.exists(settings_path(self.home)), "a failed check saved the settings")

    def test_a_date_the_picker_refuses_is_a_usage_error(self):
        for option, value in (("--from", "1900-01-01"), ("--from", "1970-01-01"), ("--to", "3001-01-01")):
            with self.subTest(option=option, value=value):
                run = self.export(*self.valid(option, value))
                self.assertEqual(run.rc, 4, run)
                self.assertIn("qelhost: the date picker refuses %s %s" % (option, value), run.err)
                self.assertEqual((run.boxes, run.lines, os.listdir(self.out)), ([], [], []))
                self.assertFalse(os.path.exists(settings_path(self.home)), "the run went ahead and saved")

    def test_a_missing_folder_is_named(self):
        missing = os.path.join(self.out, "nowhere")
        run = self.export(*self.valid("--folder", missing))
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(run.boxes, [(CAPTION, "保存文件位置:[" + win_path(missing) + "]不存在。")])

    def test_blank_board_text_passes(self):
        run = self.export("--boards", "   ", "--args", "CLOSE,", "--folder", self.out)
        self.assertEqual(run.boxes, [], run)
        self.assertIn("qelhost: command 1 after OK: disabled", run.err)

    def test_parenthesised_entry_with_commas_is_one_indicator(self):
        run = self.export(*self.valid("--args", "MACD(12,26,9),MA(5),"))
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(read_settings(self.home)["DefaultArgs"], "MACD(12,26,9),MA(5),")


class PickersAndBrowser(DialogCase):
    def test_pickers_append_name_and_comma(self):
        run = self.export(*self.valid("--pick-board", BOARD_B, "--pick-board", BOARD_B, "--pick-indicator", "MA(5)"))
        self.assertEqual(run.rc, 0, run)
        saved = read_settings(self.home)
        self.assertEqual(saved["DefaultBoards"], BOARD_A + "," + BOARD_B + "," + BOARD_B + ",")
        self.assertEqual(saved["DefaultArgs"], "CLOSE,MA(5),")

    def test_a_board_path_holding_a_comma_is_refused_by_the_picker(self):
        # The list is comma-terminated: the path would stand in it as two names that no board has.
        comma = "内地股市\\测,试"
        market = make_market("dialog-comma", boards=(BOARD_A, comma))
        run = self.export(*self.valid("--from", "2024-01-01", "--to", "2024-01-05", "--type", ".csv",
                                      "--pick-board", comma), market=market)
        self.assertEqual(run.boxes, [(CAPTION, "板块名称:[" + comma + "]含有英文逗号，不能加入板块列表。")], run)
        self.assertEqual(run.rc, 1, run)  # a box was shown; the run went on with the list as it was
        self.assertEqual(read_settings(self.home)["DefaultBoards"], BOARD_A + ",")
        self.assertEqual(len(run.lines), 1, run)
        with open(run.lines[0], encoding="gbk", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows, [["时间", "股票的名称", "股票市场", "代码", "CLOSE"],
                                ["2024-1-2", "浦发银行", "SHHQ", "600000", "1.500000"]])

    def test_folder_browser_sets_the_folder(self):
        chosen = qeltest.tmpdir("dialog-browsed")
        run = self.export(*self.valid("--browse", chosen))
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(len(run.lines), 1, run)
        self.assertEqual(os.path.dirname(run.lines[0]), chosen)
        self.assertEqual(read_settings(self.home)["DefaultFilePath"], win_path(chosen))


class CommandState(DialogCase):
    def test_command_1_is_disabled_from_ok_to_the_end_of_the_run(self):
        run = self.export(*self.valid())
        self.assertEqual(run.rc, 0, run)
        states = [l.rsplit(": ", 1)[1] for l in run.err.splitlines() if l.startswith("qelhost: command 1 ")]
        self.assertEqual(states, ["disabled", "disabled", "enabled"], run.err)

    def test_a_failed_check_leaves_command_1_enabled(self):
        run = self.export("--boards", "nosuch,", "--args", "CLOSE,", "--folder", self.out)
        self.assertIn("qelhost: command 1 after OK: enabled", run.err)

    def test_cancel_and_close_during_a_run_end_the_dialog(self):
        for option in ("--cancel-at-check", "--close-at-check"):
            with self.subTest(option=option):
                run = self.export(*self.valid(option, "1"))  # held at its first memory check until the press
                self.assertEqual(run.rc, 0, run)  # the stopped run left its file
                self.assertEqual(run.boxes, [], run)


class FailedInitialize(DialogCase):
    def test_without_a_required_service_command_1_does_nothing_and_says_nothing(self):
        for service in ("59", "94"):
            with self.subTest(service=service):
                run = self.export(*self.valid("--no-service", service))
                self.assertEqual(run.boxes, [], run)
                self.assertIn("qelhost: command 1 is not registered or is disabled", run.err)
                self.assertEqual(os.listdir(self.out), [])
                qeltest.assert_no_leaks(self, run)


if __name__ == "__main__":
    unittest.main()
