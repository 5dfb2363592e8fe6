"""The simulated host on its own: the bundled sample market, market errors and the leak report."""
import os
import unittest

from qeltest import BUILD, Market, assert_no_leaks, generated_market, leak_counts, remove, run_host, tmpdir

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


if __name__ == "__main__":
    unittest.main()
