"""Drive D: is chosen per run: QEL_DRIVE_D names it. Runs with the same D: folder share a prefix and a
wineserver, as the programs of one machine share its files (a file one holds is held for the others);
runs with different D: folders at the same time each write their own; the shared prefix's D: stays
build/drive_d; and the last run out of a prefix leaves nothing behind in the temporary folder."""
import concurrent.futures
import filecmp
import os
import subprocess
import time
import unittest

import qeltest

SHARED_D = os.path.join(qeltest.BUILD, "wineprefix", "dosdevices", "d:")
YBDBASE = os.path.join(qeltest.BUILD, "native", "tools", "ybdbase")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DriveDPerRun(unittest.TestCase):
    def setUp(self):
        self.work = qeltest.tmpdir("drive-d")
        self.market = qeltest.generated_market(os.path.join(self.work, "market"), 7, 5, 300)

    def drive(self, name):
        d = os.path.join(self.work, name)
        os.makedirs(os.path.join(d, "tarvene"))
        return d

    def basedata(self, drive, env=None, market=None):
        return qeltest.run_host("basedata", market=market or self.market, home=os.path.join(self.work, "home"),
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

    def test_a_later_run_with_another_drive_writes_there_alone(self):
        first, second = self.drive("first"), self.drive("second")
        self.assertEqual(self.basedata(first).rc, 0)
        written = os.path.join(first, "tarvene", "ybdbase.dat")
        before = os.stat(written).st_mtime_ns
        run = self.basedata(second)
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(run.lines, [os.path.realpath(os.path.join(second, "tarvene", "ybdbase.dat"))])
        self.assertEqual(os.stat(written).st_mtime_ns, before)

    def test_a_private_prefix_leaves_nothing_in_the_temporary_folder(self):
        # Wine keeps a server folder per prefix there; one left per run piles up in /tmp run after run.
        temp = qeltest.tmpdir("drive-d-temp")
        run = self.basedata(self.drive("own"), env={"TMPDIR": temp})
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(os.listdir(temp), [])

    def test_runs_of_one_drive_starting_and_ending_together_leave_nothing_in_the_temporary_folder(self):
        # The last one out removes the prefix, its wineserver's folder and its lock; one that starts
        # while another ends makes the prefix again or joins it.
        temp, drive = qeltest.tmpdir("drive-d-temp"), self.drive("one")
        for _ in range(2):
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                runs = list(pool.map(lambda _: qeltest.run_host("info", env={"TMPDIR": temp, "QEL_DRIVE_D": drive}),
                                     range(4)))
            for run in runs:
                self.assertEqual(run.rc, 0, run)
            self.assertEqual(os.listdir(temp), [])

    def show(self, drive, *host, env=None):
        """qelhost show with that D:, once its main window is up; None when it never came up."""
        ready = os.path.join(self.work, "ready-%s" % os.path.basename(drive))
        env = dict(os.environ, BUILD_DIR=qeltest.BUILD, QEL_DRIVE_D=drive, QELHOST_SHOW_READY=ready, **(env or {}))
        proc = subprocess.Popen([qeltest.QELHOST, "--market", self.market, "--home", os.path.join(self.work, "home")]
                                + list(host) + ["show"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True, encoding="utf-8", errors="replace",
                                start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and qeltest.end_session(proc))
        give_up = time.monotonic() + 60  # a bound for a holder that never sets its scene, not a measure
        while not os.path.exists(ready) and proc.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(ready), proc.poll())
        proc.ready = ready
        return proc

    def test_a_run_ended_from_outside_leaves_nothing_in_the_temporary_folder(self):
        # As a test's timeout ends a run: the wrapper is asked to end with everything it started.
        temp = qeltest.tmpdir("drive-d-temp")
        proc = self.show(self.drive("ended"), env={"TMPDIR": temp})
        qeltest.end_session(proc)
        self.assertEqual(os.listdir(temp), [])

    def test_a_file_one_run_holds_is_held_for_another_run_with_that_drive(self):
        # show keeps the file open, shared with nobody, until its scene ends: command 2 with that D:
        # finds it held; a run with another D: at the same time is not on that machine.
        drive, other = self.drive("held"), self.drive("other")
        target = os.path.join(drive, "tarvene", "ybdbase.dat")
        with open(target, "wb") as f:
            f.write(b"another program's")
        holder = self.show(drive, "--hold-file", "d:\\tarvene\\ybdbase.dat")
        try:
            held = self.basedata(drive)
            apart = self.basedata(other)
        finally:
            open(holder.ready + ".end", "w").close()  # the scene's end: show closes its main window
            out, err = holder.communicate(timeout=120)
        self.assertEqual(holder.returncode, 0, err)
        self.assertEqual((held.rc, held.boxes), (1, [("错误", "Fail to open file")]), held)
        self.assertEqual(read(target), b"another program's")
        self.assertEqual(sorted(os.listdir(os.path.dirname(target))), ["ybdbase.dat"])
        self.assertEqual(apart.rc, 0, apart)

    def test_two_base_data_runs_on_one_drive_at_once_end_with_one_runs_whole_file(self):
        # Two markets, so the file says whose it is: one run fails visibly (the other holds the file),
        # or both succeed one after the other; never a success with the other run's data.
        markets = [qeltest.generated_market(os.path.join(self.work, "m%d" % k), 7 + k, 100, 2000) for k in range(2)]
        alone = []
        for k, market in enumerate(markets):
            d = self.drive("alone%d" % k)
            self.assertEqual(self.basedata(d, market=market).rc, 0)
            alone.append(read(os.path.join(d, "tarvene", "ybdbase.dat")))
        self.assertNotEqual(alone[0], alone[1])
        for pair in range(3):
            with self.subTest(pair=pair):
                drive = self.drive("pair%d" % pair)
                with concurrent.futures.ThreadPoolExecutor(2) as pool:
                    runs = list(pool.map(lambda m: self.basedata(drive, market=m), markets))
                for run in runs:
                    self.assertIn((run.rc, run.boxes), [(0, []), (1, [("错误", "Fail to open file")])], run)
                target = os.path.join(drive, "tarvene", "ybdbase.dat")
                self.assertEqual(os.listdir(os.path.dirname(target)), ["ybdbase.dat"], runs)
                data = read(target)
                self.assertIn(data, [alone[k] for k, run in enumerate(runs) if run.rc == 0], runs)
                info = subprocess.run([YBDBASE, "info", target], capture_output=True, text=True)
                self.assertEqual(info.returncode, 0, info.stdout + info.stderr)

    def test_an_empty_save_folder_is_the_root_of_the_current_drive(self):
        # Started inside D:, the host's current drive is D:; the plug-in writes "\NAME" there.
        drive, home = self.drive("root"), os.path.join(self.work, "home")
        run = qeltest.run_host("export", "--period", "日线", "--from", "2024-01-01", "--to", "2024-12-31",
                               "--boards", "内地股市\\沪深A股,", "--args", "CLOSE,", "--folder", "", "--type", ".csv",
                               market=self.market, home=home, cwd=drive,
                               env={"QEL_DRIVE_D": drive, "QEL_OPEN_LOG": os.path.join(self.work, "opened.txt")})
        self.assertEqual(run.rc, 0, run)
        names = [n for n in os.listdir(drive) if n.endswith(".csv")]
        self.assertEqual(len(names), 1, os.listdir(drive))
        self.assertEqual(run.lines, [os.path.join(os.path.realpath(drive), names[0])])


if __name__ == "__main__":
    unittest.main()
