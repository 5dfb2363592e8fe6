"""scripts/release: the archive a user takes away, unpacked and checked against its own list, its README
followed as a person with only the archive follows it, and made twice from one commit to the same bytes."""
import hashlib
import os
import re
import struct
import subprocess
import time
import unittest
import zipfile

import numpy as np

import qeltest

RELEASE = os.path.join(qeltest.REPO, "scripts", "release")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\s*$", re.M | re.S)
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def version_text():
    with open(os.path.join(qeltest.REPO, "res", "version.h")) as f:
        return re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)


def resource_value(data, key):
    """A string of a PE file's version resource (UTF-16, the key and its value each padded to 4 bytes)."""
    m = re.search(re.escape(key.encode("utf-16-le")) + rb"(?:\0\0)+((?:[^\0]\0)+)\0\0", data)
    return m and m.group(1).decode("utf-16-le")


def pe_stamp_and_checksum(data):
    """(the COFF header's time stamp, the optional header's checksum, the checksum the bytes give)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    at = pe + 24 + 64
    words = data[:at] + b"\0\0\0\0" + data[at + 4:]
    total = int(np.frombuffer(words + b"\0" * (len(words) % 2), "<u2").sum(dtype=np.uint64))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.unpack_from("<I", data, pe + 8)[0], struct.unpack_from("<I", data, at)[0], total + len(data)


def release(dist):
    run = subprocess.run([RELEASE], env=dict(os.environ, DIST_DIR=dist), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = version_text()
        cls.name = "QELDataExport-%s" % cls.version
        cls.dists = [qeltest.tmpdir("release"), qeltest.tmpdir("release-again")]
        cls.runs = [release(d) for d in cls.dists]
        cls.zips = [os.path.join(d, cls.name + ".zip") for d in cls.dists]
        cls.files = ["QELDataExport.dll", "ybdbase.exe", "ybdbase-%s-py3-none-any.whl" % cls.version, "README.md",
                     "ybdbase-format.md", "SHA256SUMS"]
        with zipfile.ZipFile(cls.zips[0]) as z:
            cls.entries = z.infolist()
            cls.content = {f: z.read("%s/%s" % (cls.name, f)) for f in cls.files}
        commit = subprocess.run(["git", "-C", qeltest.REPO, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                                check=True)
        cls.commit_time = int(commit.stdout)

    @classmethod
    def tearDownClass(cls):
        for d in cls.dists:
            qeltest.remove(d)

    def test_the_archive_holds_what_its_list_names_at_the_resources_version(self):
        self.assertEqual(self.runs[0].stdout, self.zips[0] + "\n")
        self.assertEqual(sorted(e.filename for e in self.entries if not e.is_dir()),
                         sorted("%s/%s" % (self.name, f) for f in self.files))
        listed = dict(reversed(line.split("  ", 1)) for line in self.content["SHA256SUMS"].decode().splitlines())
        self.assertEqual(sorted(listed), sorted(self.files[:-1]))
        for f, digest in listed.items():
            self.assertEqual(hashlib.sha256(self.content[f]).hexdigest(), digest, f)
        for pe in ("QELDataExport.dll", "ybdbase.exe"):
            with self.subTest(file=pe):
                self.assertEqual(resource_value(self.content[pe], "FileVersion"), self.version)
                self.assertEqual(resource_value(self.content[pe], "ProductVersion"), self.version)
        readme = subprocess.run(["git", "-C", qeltest.REPO, "show", "HEAD:docs/release-README.md"], capture_output=True,
                                check=True)  # the committed tree's, not the working folder's
        self.assertEqual(self.content["README.md"], readme.stdout.replace(b"@VERSION@", self.version.encode()))

    def test_one_commit_gives_one_archive_byte_for_byte_its_times_the_commits(self):
        digests = []
        for path in self.zips:
            with open(path, "rb") as f:
                digests.append(hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(digests[0], digests[1])
        when = time.gmtime(self.commit_time - self.commit_time % 2)[:6]  # a zip entry's time counts 2 s
        self.assertEqual({e.date_time for e in self.entries}, {when})
        for pe in ("QELDataExport.dll", "ybdbase.exe"):
            with self.subTest(file=pe):
                stamp, stored, computed = pe_stamp_and_checksum(self.content[pe])
                self.assertEqual(stamp, self.commit_time)
                self.assertEqual(stored, computed)
        wheel = os.path.join(self.dists[0], "wheel.zip")
        with open(wheel, "wb") as f:
            f.write(self.content[self.files[2]])
        with zipfile.ZipFile(wheel) as z:
            self.assertEqual({e.date_time for e in z.infolist()}, {when})
            self.assertIn('VERSION = "%s"' % self.version, z.read("ybdbase/_version.py").decode())

    def test_its_readme_links_only_what_it_holds_and_its_commands_run_in_the_unpacked_folder(self):
        for doc in ("README.md", "ybdbase-format.md"):
            text = self.content[doc].decode("utf-8")
            for target in LINK.findall(text):
                with self.subTest(doc=doc, link=target):
                    self.assertIn(target.split("#")[0], self.files)
        text = self.content["README.md"].decode("utf-8")
        for words in ("certutil -hashfile", "Get-FileHash", "sha256sum -c SHA256SUMS", "[pandas]",
                      "the folder the host loads its plug-ins from"):
            self.assertIn(words, text)
        self.assertNotRegex(text, r"build/|tools/python|scripts/|CONTRIBUTING|Debian 12, as root")
        folder = qeltest.tmpdir("release-unpacked")
        self.addCleanup(qeltest.remove, folder)
        with zipfile.ZipFile(self.zips[0]) as z:
            z.extractall(folder)
        blocks = [body for lang, body in FENCE.findall(text) if lang == "sh"]
        self.assertGreaterEqual(len(blocks), 2)
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "BUILD_DIR")}
        for block in blocks:
            with self.subTest(block=block.splitlines()[0]):
                run = subprocess.run(["bash", "-eu", "-c", block], cwd=os.path.join(folder, self.name), env=env,
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, block + run.stdout + run.stderr)
                if "ybdbase --version" in block:
                    self.assertEqual(run.stdout, "ybdbase %s\n" % self.version)
                if "sha256sum -c" in block:
                    self.assertEqual(run.stdout.count(": OK\n"), len(self.files) - 1)


if __name__ == "__main__":
    unittest.main()
