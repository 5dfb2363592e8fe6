"""scripts/release: the archive a user takes away, unpacked and checked against its own list."""
import hashlib
import os
import re
import subprocess
import unittest
import zipfile

import qeltest

RELEASE = os.path.join(qeltest.REPO, "scripts", "release")


def version_text():
    with open(os.path.join(qeltest.REPO, "res", "version.h")) as f:
        return re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)


def resource_value(data, key):
    """A string of a PE file's version resource (UTF-16, the key and its value each padded to 4 bytes)."""
    m = re.search(re.escape(key.encode("utf-16-le")) + rb"(?:\0\0)+((?:[^\0]\0)+)\0\0", data)
    return m and m.group(1).decode("utf-16-le")


class Release(unittest.TestCase):
    def test_the_archive_holds_what_its_list_names_at_the_resources_version(self):
        dist = qeltest.tmpdir("release")
        run = subprocess.run([RELEASE], env=dict(os.environ, DIST_DIR=dist), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        version = version_text()
        name = "QELDataExport-%s" % version
        self.assertEqual(run.stdout, os.path.join(dist, name + ".zip") + "\n")
        files = ["QELDataExport.dll", "ybdbase.exe", "ybdbase-%s-py3-none-any.whl" % version, "README.md",
                 "ybdbase-format.md", "SHA256SUMS"]
        with zipfile.ZipFile(os.path.join(dist, name + ".zip")) as z:
            self.assertEqual(sorted(n for n in z.namelist() if not n.endswith("/")),
                             sorted("%s/%s" % (name, f) for f in files))
            content = {f: z.read("%s/%s" % (name, f)) for f in files}
        listed = dict(reversed(line.split("  ", 1)) for line in content["SHA256SUMS"].decode().splitlines())
        self.assertEqual(sorted(listed), sorted(files[:-1]))
        for f, digest in listed.items():
            self.assertEqual(hashlib.sha256(content[f]).hexdigest(), digest, f)
        for pe in ("QELDataExport.dll", "ybdbase.exe"):
            with self.subTest(file=pe):
                self.assertEqual(resource_value(content[pe], "FileVersion"), version)
                self.assertEqual(resource_value(content[pe], "ProductVersion"), version)
        readme = subprocess.run(["git", "-C", qeltest.REPO, "show", "HEAD:README.md"], capture_output=True, check=True)
        self.assertEqual(content["README.md"], readme.stdout)  # the committed tree's, not the working folder's


if __name__ == "__main__":
    unittest.main()
