"""Deleting a folder tree on the real file system across a folder link. Wine makes no junctions, but
it shows a folder linked from Linux as a folder that is a reparse point, so the link is made here and
the Win32 case runs against it."""
import os
import unittest

import qeltest

WIN_UTIL = os.path.join(qeltest.WIN32, "win_util.exe")
WINE_RUN = os.path.join(qeltest.REPO, "scripts", "wine-run")
CASE = "UtilFolderTree.DeleteFolderTreeNeverEntersALinkedFolder"


def winpath(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class LinkedFolder(unittest.TestCase):
    def test_deleting_a_tree_keeps_what_a_linked_folder_leads_to(self):
        work = qeltest.tmpdir("linked-folder")
        tree, target = os.path.join(work, "tree"), os.path.join(work, "target")
        os.makedirs(os.path.join(tree, "sub"))
        os.makedirs(target)
        for path in (os.path.join(tree, "sub", "f.txt"), os.path.join(target, "kept.txt")):
            with open(path, "w") as f:
                f.write("x")
        os.symlink(target, os.path.join(tree, "link"))
        env = dict(os.environ, BUILD_DIR=qeltest.BUILD, QEL_LINKED_TREE=winpath(tree) + "\\",
                   QEL_LINKED_TARGET=winpath(os.path.join(target, "kept.txt")))
        run = qeltest.run_tree([WINE_RUN, WIN_UTIL, "--gtest_filter=" + CASE], 120, text=True, errors="replace",
                               env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("[  PASSED  ] 1 test", run.stdout, run.stdout)
        self.assertNotIn("SKIPPED", run.stdout, run.stdout)
        self.assertTrue(os.path.exists(os.path.join(target, "kept.txt")))


if __name__ == "__main__":
    unittest.main()
