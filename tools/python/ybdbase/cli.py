"""`python -m ybdbase info|dump`: output for output the native reader's."""
import os
import sys

import numpy as np

from ybdbase import __version__
from ybdbase.basedata import BaseDataFile
from ybdbase.format import CHANGE_FIELDS, MAGIC, FormatError, truncated

USAGE = "usage: ybdbase info FILE\n       ybdbase dump FILE [--code CODE]\n"
HELP = USAGE + """
Reads the base data file ybdbase.dat, as the native ybdbase and ybdbase.exe do:
  info FILE              header, counts, heads and every broken invariant (exit 1 when any)
  dump FILE [--code C]   the items as CSV, dates resolved through the calendar (one code's heads with --code)
Exit codes: 0 fine, 1 violations found or no head has the code, 2 the file cannot be read.
  --help       this text
  --version    the package's version
In Python: import ybdbase; help(ybdbase).
"""
DUMP_HEADER = ("head,code,item,date_index,date,close,forward_return," + ",".join(CHANGE_FIELDS) + "\n").encode()


def float_text(v):
    """A binary32 value in its shortest round-trip form, fixed or scientific as std::to_chars picks it."""
    v = np.float32(v)
    if np.isnan(v):
        return "-nan" if np.signbit(v) else "nan"
    if np.isinf(v):
        return "-inf" if v < 0 else "inf"
    fixed = np.format_float_positional(v, unique=True, trim="-")
    scientific = np.format_float_scientific(v, unique=True, trim="-", exp_digits=2)
    if len(fixed) > len(scientific):
        return scientific
    # A whole number is written with its exact digits, not the shortest ones padded with zeros.
    return ("-" if np.signbit(v) else "") + str(abs(int(v))) if v == np.floor(v) else fixed


def iso_dates(day_numbers):
    """YYYYMMDD as YYYY-MM-DD, digit for digit: a number that is no real day keeps its digits."""
    return ["%04d-%02d-%02d" % (d // 10000, d // 100 % 100, d % 100) for d in day_numbers.tolist()]


def info(f, path, out):
    code_text = lambda c: c.decode("latin-1")  # noqa: E731 - the code's own bytes, as the native reader writes
    days = f.day_numbers
    lines = ["size: %d bytes" % f.size, "magic: %s" % MAGIC.decode("latin-1"),
             "dates: %d" % len(days) + (" (%d .. %d)" % (days[0], days[-1]) if len(days) else ""),
             "goods: %d" % len(f), "items: %d" % f.item_total]
    flags, counts = f.raw_heads["index_flag"].tolist(), f.raw_heads["item_count"].tolist()
    lines += ["head %d: %s index %d items %d" % (i, code_text(c), flags[i], counts[i]) for i, c in enumerate(f.codes)]
    total, shown = f.violations(code_text=code_text)
    lines.append("violations: %d" % total)
    lines += ["violation: " + t for t in shown]
    if total > len(shown):
        lines.append("violation: ... and %d more" % (total - len(shown)))
    out.write(b"file: " + os.fsencode(path) + b"\n" + ("\n".join(lines) + "\n").encode("latin-1"))
    return total


def dump(f, code, out):
    out.write(DUMP_HEADER)
    dates = iso_dates(f.day_numbers)
    picked = [i for i, c in enumerate(f.codes) if code is None or c == code]
    for owner, index, part in f.chunks(picked):
        lines = []
        for head, number, item in zip(owner.tolist(), index.tolist(), part.tolist()):
            date_index, close, ret, change, max_change = item
            date = dates[date_index] if 0 <= date_index < len(dates) else ""
            lines.append(b"%d,%s," % (head, f.codes[head]) + ("%d,%d,%s,%s,%s,%s,%s\n" % (
                number, date_index, date, float_text(close), float_text(ret), ",".join(map(str, change)),
                ",".join(map(str, max_change)))).encode())
        out.write(b"".join(lines))


def main(argv):
    if len(argv) == 2 and argv[1] in ("--help", "-h"):
        sys.stdout.write(HELP)
        return 0
    if len(argv) == 2 and argv[1] == "--version":
        sys.stdout.write("ybdbase %s\n" % __version__)
        return 0
    code = None
    if len(argv) >= 3 and argv[1] == "dump" and len(argv) == 5 and argv[3] == "--code":
        code = os.fsencode(argv[4])
    elif len(argv) != 3 or argv[1] not in ("info", "dump"):
        sys.stderr.write(USAGE)
        return 2
    command, path = argv[1], argv[2]
    err = sys.stderr.buffer

    def fail(reason, rc):
        err.write(b"ybdbase: " + os.fsencode(path) + b": " + reason.encode("latin-1", "surrogateescape") + b"\n")
        return rc

    try:
        f = BaseDataFile(path)
    except FormatError as e:
        return fail(e.reason, 2)
    except FileNotFoundError:
        return fail("no such file", 2)
    except OSError:
        return fail("cannot open", 2)
    out = sys.stdout.buffer
    with f:
        try:
            if command == "info":
                total = info(f, path, out)
                out.flush()
                return 1 if total else 0
            if code is not None and code not in f.codes:
                return fail("no head has the code " + code.decode("latin-1"), 1)
            if f.size < f.expected_size:
                return fail(truncated(f.expected_size, f.size), 2)
            dump(f, code, out)
        except FormatError as e:  # the file changed while it was read
            out.flush()
            return fail(e.reason, 2)
        out.flush()
    return 0
