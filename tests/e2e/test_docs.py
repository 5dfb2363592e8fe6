"""The commands of the README, the contributor's guide and docs/market.md run as written: every fenced
`sh` block, from the top of the checkout, in the order of its file, as a person's shell runs them (a
pipe answers for its last command). A command shown any other way (an indented block) is one a person
types into a program (listed below) or a fault of the document."""
import os
import re
import subprocess
import unittest

import qeltest

DOCS = ["README.md", "CONTRIBUTING.md", os.path.join("docs", "market.md")]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\s*$", re.M | re.S)
INDENTED = re.compile(r"(?:^\n)((?: {4,}\S.*\n)+)", re.M)
LOOKS_LIKE_A_COMMAND = re.compile(r"^\s*(?:\(?\.? ?scripts/|bench/|build/|docs/\w+\.sh|tools/|ybdbase |python3 )")

# Commands of sh blocks left out (the line before its comment), each with the reason; the rest runs.
NOT_RUN = {
    "scripts/test": "the whole run, which this test is part of (CONTRIBUTING.md's scripts/test -R ... runs)",
    "bench/run_export.sh": "the full benchmark takes minutes; CONTRIBUTING.md's ROUNDS=1 CASES=daily form runs",
    "bench/run_basedata.sh": "the full benchmark takes minutes; CONTRIBUTING.md's small form runs",
    "bench/run_parse.sh": "nine runs over 1 MB each; CONTRIBUTING.md's bench/run_parse.sh 1 runs",
    "scripts/fuzz": "60 s per harness, all at once; CONTRIBUTING.md's scripts/fuzz 5 settings runs",
    "bench/soak.sh": "hundreds of runs, minutes; CONTRIBUTING.md's small form runs",
}
# Indented blocks that show what a person types, not a command to run.
TYPED = {
    "(. scripts/env.sh && cp936 winedbg build/win32/qelhost.exe basedata)": "Wine's debugger, interactive",
    "tools/pe_profile.py /tmp/perf.data --threads": "reads a perf recording, which needs perf (not installed)",
    "tools/pe_profile.py /tmp/perf.data --tid TID build/win32/qelhost.exe build/win32/QELDataExport.dll":
        "reads a perf recording, which needs perf (not installed)",
}


def sh_blocks(text):
    return [body for lang, body in FENCE.findall(text) if lang == "sh"]


def runnable(block):
    """The block with the lines of NOT_RUN made comments; the reasons of those left out."""
    lines, left_out = [], []
    for line in block.splitlines():
        reason = NOT_RUN.get(line.split("#")[0].strip())
        if reason:
            lines.append("# not run: " + line)
            left_out.append("%s: %s" % (line.split("#")[0].strip(), reason))
        else:
            lines.append(line)
    return "\n".join(lines) + "\n", left_out


class DocumentedCommands(unittest.TestCase):
    def setUp(self):
        if os.path.realpath(qeltest.BUILD) != os.path.realpath(os.path.join(qeltest.REPO, "build")):
            self.skipTest("the documents' commands use build/ of the checkout; BUILD_DIR is %s" % qeltest.BUILD)

    def test_every_command_is_in_an_sh_block(self):
        for doc in DOCS:
            text = FENCE.sub("", open(os.path.join(qeltest.REPO, doc), encoding="utf-8").read())
            for block in INDENTED.findall(text):
                for line in block.splitlines():
                    if LOOKS_LIKE_A_COMMAND.match(line):
                        self.assertIn(line.strip(), TYPED, "%s: a command outside an sh block: %s" % (doc, line))

    def test_the_commands_run_as_written(self):
        for doc in DOCS:
            text = open(os.path.join(qeltest.REPO, doc), encoding="utf-8").read()
            blocks = sh_blocks(text)
            self.assertTrue(blocks, doc)
            for block in blocks:
                script, left_out = runnable(block)
                for note in left_out:
                    print("%s: not run: %s" % (doc, note))
                with self.subTest(doc=doc, block=block.splitlines()[0]):
                    env = dict(os.environ)
                    env.pop("BUILD_DIR", None)  # as a person runs them
                    env.pop("PYTHONPATH", None)
                    run = qeltest.run_tree(["bash", "-eu", "-c", script], 900, cwd=qeltest.REPO,
                                           env=env, text=True, errors="replace", stderr=subprocess.STDOUT)
                    self.assertEqual(run.returncode, 0, "%s:\n%s\n---\n%s" % (doc, block, run.stdout[-6000:]))


if __name__ == "__main__":
    unittest.main()
