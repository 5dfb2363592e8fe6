"""The simulated host on its own: the bundled sample market, market errors, the leak report, its
help, and show leaving message boxes to the person."""
import os
import re
import subprocess
import time
import unittest

import qeltest
from qeltest import (BUILD, QELHOST, REPO, Market, assert_no_leaks, end_session, generated_market, leak_counts, remove, run_host,
                     tmpdir)

SAMPLE = os.path.join(BUILD, "market")


class BundledMarket(unittest.TestCase):
    def test_info_runs_the_plugin_against_the_sample(self):
        for market in (None, SAMPLE):  # the sample is the default market
            run = run_host("info", market=market)
            self.assertEqual(run.rc, 0, run)
            self.assertIn("required modules: Quarvel.dll QuarvelUI.dll", run.lines)
            self.assertIn("initialize: 1", run.lines)
            self.assertTrue(any(l.startswith("command 1: 新数据导出") for l in run.lines), run)
            self.assertEqual(leak_counts(run), {"series": (0, 0), "goods lists": (0, 0)})
            self.assertEqual(run.boxes, [])


class MarketErrors(unittest.TestCase):
    def setUp(self):
        self.dir = tmpdir("host-market")
        self.addCleanup(remove, self.dir)

    def test_a_malformed_market_stops_the_host_naming_file_and_line(self):
        good = Market(self.dir).goods("SHHQ000001", "上证指数", 1).goods("SHHQ600000", "浦发银行")
        good.board("内地股市\\沪深A股", ["SHHQ600000"])
        good.day("SHHQ000001", [(20240102, 1, 1, 1, 1, 1, 1), (20240103, 1, 1, 1, 1, 1, 1)])
        cases = [
            ("day/SHHQ000001.csv", "date,open,high,low,close,volume,amount\n20240103,1,1,1,1,1,1\n"
                                   "20240102,1,1,1,1,1,1\n", "day/SHHQ000001.csv:3: "),
            ("boards.csv", "board,full_code\n内地股市\\沪深A股,SZHQ000002\n", "boards.csv:2: unknown security"),
            ("goods.csv", "full_code,name,is_index\nSHHQ000001,上证😀,1\n", "goods.csv:2: "),  # not in GBK
        ]
        for name, text, where in cases:
            with self.subTest(name=name):
                good.write()
                with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
                    f.write(text)
                run = run_host("info", market=self.dir)
                self.assertEqual(run.rc, 4, run)
                self.assertIn(where, run.err)
                self.assertEqual(run.out, "", "no plug-in run on a half-read market")

    def test_a_generated_market_starts_and_a_bad_description_does_not(self):
        run = run_host("info", "--preload", market=generated_market(self.dir, 7, 5300, 250, 22, 240))
        self.assertEqual(run.rc, 0, run)
        assert_no_leaks(self, run)
        with open(os.path.join(self.dir, "generate.txt"), "w") as f:
            f.write("7,5300,250\n")
        run = run_host("info", market=self.dir)
        self.assertEqual(run.rc, 4, run)
        self.assertIn("generate.txt:1: ", run.err)

    def test_a_missing_market_folder_is_a_market_error(self):
        run = run_host("info", market=os.path.join(self.dir, "none"))
        self.assertEqual(run.rc, 4, run)
        self.assertIn("goods.csv", run.err)


class Help(unittest.TestCase):
    def test_help_names_every_command_and_every_option_the_parser_knows(self):
        # The parser's tables, read from its source: an option added there without help fails here.
        with open(os.path.join(REPO, "host", "options.cpp"), encoding="utf-8") as f:
            source = f.read()
        options = set(re.findall(r'"(--[a-z0-9][a-z0-9-]*)"', source))
        commands = set(re.findall(r'\{"([a-z0-9]+)", (?:true|false),', source))
        self.assertTrue({"--market", "--period", "--pick-board"} <= options, options)
        self.assertEqual(commands, {"info", "export", "basedata", "show"})
        run = run_host("--help")
        self.assertEqual(run.rc, 0, run)
        words = set(run.out.split())
        self.assertEqual(sorted((options | commands) - words), [], "not in qelhost --help")
        for value in ("日线", "周线", "1分钟", "YYYY-MM-DD"):  # periods by name and the date form
            self.assertIn(value, words)


class TimedOutRun(unittest.TestCase):
    def test_a_run_that_times_out_leaves_no_process(self):
        # show waits for a person for ever; the helper's timeout ends the wrapper, the host and
        # everything else of that run, its private prefix's wineserver included (a D: of its own).
        work = tmpdir("host-timeout")
        self.addCleanup(remove, work)
        market = Market(os.path.join(work, "market")).goods("SHHQ600000", "浦发银行").write()
        env = dict(os.environ, BUILD_DIR=BUILD, QEL_DRIVE_D=os.path.join(work, "d"))
        with self.assertRaises(subprocess.TimeoutExpired):
            qeltest.run_tree([QELHOST, "--market", market, "--home", os.path.join(work, "home"), "show"], 15, env=env)
        token = os.path.basename(work)  # in every command line of that run, Linux or Windows form
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            if token in cmdline:
                left.append("%s %s" % (pid, cmdline))
        self.assertEqual(left, [])


class Show(unittest.TestCase):
    def test_a_message_box_waits_for_the_person(self):
        # OK in a fresh dialog shows "请将信息填全！". The automated commands answer such a box at once;
        # show leaves it open: the scene reports it open, and no answered box is reported.
        work = tmpdir("host-show")
        self.addCleanup(remove, work)
        market = Market(os.path.join(work, "market")).goods("SHHQ600000", "浦发银行")
        market.board("内地股市\\沪深A股", ["SHHQ600000"]).write()
        ready = os.path.join(work, "ready")
        env = dict(os.environ, BUILD_DIR=BUILD, QELHOST_SHOW_COMMAND="1", QELHOST_SHOW_PRESS="1",
                   QELHOST_SHOW_READY=ready)
        proc = subprocess.Popen([QELHOST, "--market", market.folder, "--home", os.path.join(work, "home"), "show"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                text=True, encoding="utf-8", errors="replace", start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and end_session(proc))
        give_up = time.monotonic() + 60  # a bound for a box answered too soon, not a measure
        while not os.path.exists(ready) and proc.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        scene = open(ready, encoding="utf-8").read() if os.path.exists(ready) else None
        open(ready + ".end", "w").close()  # the scene's end: show closes its main window
        out, err = proc.communicate(timeout=120)
        self.assertEqual(scene, "message box: QELDataExport\t请将信息填全！\n", err)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual([l for l in err.splitlines() if "\t" in l], [], "a box was answered for the person")


if __name__ == "__main__":
    unittest.main()
