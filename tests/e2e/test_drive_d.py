"""Drive D: is chosen per run: QEL_DRIVE_D names it for that run alone (a private prefix), runs with
different D: folders at the same time each write their own, the shared prefix's D: stays build/drive_d, and
a private prefix leaves nothing behind in the temporary folder."""
import concurrent.futures
import filecmp
import os
import unittest

import qeltest

SHARED_D = os.path.join(qeltest.BUILD, "wineprefix", "dosdevices", "d:")


class DriveDPerRun(unittest.TestCase):
    def setUp(self):
        self.work = qeltest.tmpdir("drive-d")
        self.market = qeltest.generated_market(os.path.join(self.work, "market"), 7, 5, 300)

    def drive(self, name):
        d = os.path.join(self.work, name)
        os.makedirs(os.path.join(d, "tarvene"))
        return d

    def basedata(self, drive, env=None):
        return qeltest.run_host("basedata", market=self.market, home=os.path.join(self.work, "home"),
                                env=dict(env or {}, QEL_DRIVE_D=drive))

    def test_runs_at_the_same_time_each_write_to_their_own_drive(self):
        drives = [self.drive("d%d" % k) for k in range(3)]
        with concurrent.futures.ThreadPoolExecutor(len(drives)) as pool:
            runs = list(pool.map(self.basedata, drives))
        for drive, run in zip(drives, runs):
            path = os.path.join(drive, "tarvene", "ybdbase.dat")
            self.assertEqual(run.rc, 0, run)
            self.assertEqual(run.lines, [os.path.realpath(path)], "the result names the folder, not the run's prefix")
        first = os.path.join(drives[0], "tarvene", "ybdbase.dat")
        for drive in drives[1:]:
            self.assertTrue(filecmp.cmp(first, os.path.join(drive, "tarvene", "ybdbase.dat"), shallow=False))

    def test_a_run_with_a_drive_of_its_own_leaves_the_shared_drive_as_it_was(self):
        run = self.basedata(self.drive("own"))
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(os.path.realpath(SHARED_D), os.path.realpath(os.path.join(qeltest.BUILD, "drive_d")))

    def test_a_private_prefix_leaves_nothing_in_the_temporary_folder(self):
        # Wine keeps a server folder per prefix there; one left per run piles up in /tmp run after run.
        temp = qeltest.tmpdir("drive-d-temp")
        run = self.basedata(self.drive("own"), env={"TMPDIR": temp})
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(os.listdir(temp), [])


if __name__ == "__main__":
    unittest.main()
