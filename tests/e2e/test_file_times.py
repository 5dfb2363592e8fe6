"""File times under a zone with summer time. Wine takes the zone from TZ when a process starts, so
the Win32 test program runs here under TZ=Europe/Berlin, on whatever day the tests run."""
import os
import unittest

import qeltest

WIN_UTIL = os.path.join(qeltest.WIN32, "win_util.exe")
WINE_RUN = os.path.join(qeltest.REPO, "scripts", "wine-run")


class FileTimesInBerlin(unittest.TestCase):
    def test_set_and_get_use_the_offset_of_the_files_own_date(self):
        if not os.path.exists(WIN_UTIL):
            self.skipTest("%s is not built" % WIN_UTIL)
        env = dict(os.environ, TZ="Europe/Berlin", BUILD_DIR=qeltest.BUILD)
        run = qeltest.run_tree([WINE_RUN, WIN_UTIL, "--gtest_filter=UtilFiles.FileTimesUseTheOffsetOfTheirOwnDate"],
                               120, text=True, errors="replace", env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("[  PASSED  ] 1 test", run.stdout, run.stdout)
        self.assertNotIn("SKIPPED", run.stdout, run.stdout)


if __name__ == "__main__":
    unittest.main()
