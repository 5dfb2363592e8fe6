"""Reader of the base data file "ybdbase.dat" for numpy (and pandas, when it is installed).

    import ybdbase
    f = ybdbase.open(r"d:\\tarvene\\ybdbase.dat")
    f.check()                      # raises ybdbase.FormatError on a broken file
    f.calendar                     # datetime64[D], the trading dates
    f.heads                        # code (str), index_flag, item_count
    f.items(0)                     # the items of head 0, dates resolved
    f.items(0, percent=True)       # changes in percent, "no value" as NaN
    f.to_frame()                   # pandas: one row per item, raw file units

The file is memory-mapped: nothing is read or copied until a head's items are asked for.
docs/ybdbase-format.md describes the layout. As a program it mirrors the native reader:

    python3 ybdbase.py info FILE
    python3 ybdbase.py dump FILE [--code CODE]
"""
import os
import stat
import sys

import numpy as np

__all__ = ["open", "BaseDataFile", "FormatError", "NO_VALUE", "NO_FORWARD_RETURN"]

MAGIC = b"BDBY"
NO_VALUE = -2147483648          # a change with no earlier close (or against a close of 0)
NO_FORWARD_RETURN = -200.0      # the trade could not close before the series ended
FIRST_DATE = 20040101
SHOWN = 50                      # violations named; all are counted
CODE_ENCODING = "gbk"           # the host's ANSI code page

HEADER = np.dtype([("magic", "S4"), ("date_count", "<i4"), ("goods_count", "<i4")])
RAW_HEAD = np.dtype([("code", "u1", (21,)), ("index_flag", "<i4"), ("item_count", "<i4")])
RAW_ITEM = np.dtype([("date_index", "<i4"), ("close", "<f4"), ("forward_return", "<f4"),
                     ("change", "<i4", (6,)), ("max_change", "<i4", (6,))])
assert (HEADER.itemsize, RAW_HEAD.itemsize, RAW_ITEM.itemsize) == (12, 29, 60)

_CHUNK = 1 << 20                # items or dates checked at a time: a whole market stays within memory
_builtin_open = open


class FormatError(ValueError):
    """The file is no base data file, is cut short, or breaks an invariant of the format."""

    def __init__(self, path, reason):
        super().__init__("%s: %s" % (path, reason))
        self.path, self.reason = path, reason


def open(path):  # noqa: A001 - the name callers use: ybdbase.open(path)
    """The base data file at path, memory-mapped; raises FormatError when it cannot be read as one."""
    return BaseDataFile(path)


def _truncated(expected, found):
    return "truncated: %d bytes expected, %d found" % (expected, found)


def _magic_text(data):
    out = '"'
    for c in data:
        out += chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else "\\x%02x" % c
    return out + '"'


def _day_numbers_to_dates(numbers):
    """YYYYMMDD numbers as datetime64[D]; a number that is no calendar day gives NaT."""
    v = np.asarray(numbers, dtype=np.int64)
    y, m, d = v // 10000, v // 100 % 100, v % 100
    ok = (m >= 1) & (m <= 12) & (d >= 1) & (d <= 31) & (y <= 9999)
    months = np.where(ok, (y - 1970) * 12 + m - 1, 0).astype("datetime64[M]")
    dates = months.astype("datetime64[D]") + np.where(ok, d - 1, 0).astype("timedelta64[D]")
    back = (dates.astype("datetime64[M]") - months).astype(np.int64)  # day 31 of a 30-day month spills over
    return np.where(ok & (back == 0), dates, np.datetime64("NaT", "D"))


def _code_bytes(raw_code):
    data = bytes(raw_code)
    return data.split(b"\0", 1)[0]


class BaseDataFile:
    """One base data file; see the module's documentation."""

    def __init__(self, path):
        self.path = os.fspath(path)
        st = os.stat(self.path)
        if stat.S_ISDIR(st.st_mode):
            raise FormatError(self.path, "is a folder, not a file")
        if not stat.S_ISREG(st.st_mode):
            raise FormatError(self.path, "not a regular file (a device or a pipe)")
        self.size = st.st_size
        if self.size < HEADER.itemsize:
            with _builtin_open(self.path, "rb") as f:
                start = f.read(HEADER.itemsize)
            self.size = len(start)
            self._map = np.frombuffer(start, dtype=np.uint8)
        else:
            self._map = np.memmap(self.path, dtype=np.uint8, mode="r")
        got = min(self.size, HEADER.itemsize)
        magic = bytes(self._map[:min(got, 4)])
        if magic != MAGIC[:len(magic)]:
            raise FormatError(self.path, 'not a base data file: magic %s, expected "BDBY"' % _magic_text(magic))
        if got < HEADER.itemsize:
            raise FormatError(self.path, _truncated(HEADER.itemsize, self.size))
        header = self._map[:HEADER.itemsize].view(HEADER)[0]
        dates, goods = int(header["date_count"]), int(header["goods_count"])
        if dates < 0 or goods < 0:
            raise FormatError(self.path, "header: negative count (%d dates, %d goods)" % (dates, goods))
        heads_at = HEADER.itemsize
        calendar_at = heads_at + RAW_HEAD.itemsize * goods
        self.items_offset = calendar_at + 4 * dates
        if self.items_offset > self.size:
            raise FormatError(self.path, _truncated(self.items_offset, self.size))
        self.raw_heads = self._map[heads_at:calendar_at].view(RAW_HEAD)
        self.day_numbers = self._map[calendar_at:self.items_offset].view("<u4")
        self._counts = np.maximum(self.raw_heads["item_count"].astype(np.int64), 0)
        self._first = np.concatenate(([0], np.cumsum(self._counts)))  # item number of each head's first item
        self.item_total = int(self._first[-1])
        self.expected_size = self.items_offset + RAW_ITEM.itemsize * self.item_total
        self._codes = [_code_bytes(c) for c in self.raw_heads["code"]]
        self._calendar = None

    # ---- what the file holds ----

    @property
    def calendar(self):
        """The trading dates as datetime64[D] (NaT for a number that is no calendar day)."""
        if self._calendar is None:
            self._calendar = _day_numbers_to_dates(self.day_numbers)
        return self._calendar

    @property
    def heads(self):
        """The head table: code (str), index_flag, item_count; one record per head, in file order."""
        codes = [c.decode(CODE_ENCODING, "replace") for c in self._codes]
        out = np.zeros(len(codes), dtype=[("code", "U%d" % max([1] + [len(c) for c in codes])),
                                          ("index_flag", "<i4"), ("item_count", "<i4")])
        out["code"] = codes
        out["index_flag"] = self.raw_heads["index_flag"]
        out["item_count"] = self.raw_heads["item_count"]
        return out

    def head_index(self, code):
        """The index of the first head with this code; KeyError when the file holds none."""
        wanted = code.encode(CODE_ENCODING) if isinstance(code, str) else bytes(code)
        for i, c in enumerate(self._codes):
            if c == wanted:
                return i
        raise KeyError("%s: no head has the code %s" % (self.path, code))

    def raw_items(self, i):
        """The item records of head i as they lie in the file: a read-only view, nothing copied."""
        i = range(len(self._codes))[i]
        start = self.items_offset + RAW_ITEM.itemsize * int(self._first[i])
        end = start + RAW_ITEM.itemsize * int(self._counts[i])
        if end > self.size:
            raise FormatError(self.path, _truncated(self.expected_size, self.size))
        return self._map[start:end].view(RAW_ITEM)

    def items(self, i, percent=False, masked=False):
        """The items of head i with their dates: date_index, date (datetime64[D]), close, forward_return,
        change and max_change (6 values each). The changes are in units of 0.01 % as in the file, or
        with percent=True in percent as float64 with NaN for "no value"; masked=True gives a masked
        array with every "no value" change masked. forward_return keeps its -200.0 marker."""
        raw = self.raw_items(i)
        change_type = "<f8" if percent else "<i4"
        out = np.empty(len(raw), dtype=[("date_index", "<i4"), ("date", "datetime64[D]"), ("close", "<f4"),
                                        ("forward_return", "<f4"), ("change", change_type, (6,)),
                                        ("max_change", change_type, (6,))])
        index = raw["date_index"]
        out["date_index"] = index
        inside = (index >= 0) & (index < len(self.day_numbers))
        out["date"] = np.where(inside, self.calendar[np.where(inside, index, 0)] if len(self.day_numbers) else
                               np.datetime64("NaT", "D"), np.datetime64("NaT", "D"))
        out["close"] = raw["close"]
        out["forward_return"] = raw["forward_return"]
        for field in ("change", "max_change"):
            values = raw[field]
            if percent:
                out[field] = np.where(values == NO_VALUE, np.nan, values / 100.0)
            else:
                out[field] = values
        if not masked:
            return out
        mask = np.zeros(len(raw), dtype=np.ma.make_mask_descr(out.dtype))
        for field in ("change", "max_change"):
            mask[field] = raw[field] == NO_VALUE
        return np.ma.array(out, mask=mask)

    def to_frame(self, code=None, percent=False):
        """A pandas DataFrame, one row per item (of every head, or of the first head with code):
        head, code (text), date, close, forward_return, change_1..change_6, max_change_1..max_change_6,
        in raw file units unless percent=True (then as items(percent=True))."""
        import pandas as pd
        heads = [self.head_index(code)] if code is not None else range(len(self._codes))
        names = self.heads["code"]
        parts = []
        for i in heads:
            it = self.items(i, percent=percent)
            columns = {"head": np.full(len(it), i, dtype=np.int32),
                       "code": pd.Series([str(names[i])] * len(it), dtype=object),
                       "date": it["date"], "close": it["close"], "forward_return": it["forward_return"]}
            for field in ("change", "max_change"):
                for k in range(6):
                    columns["%s_%d" % (field, k + 1)] = it[field][:, k]
            parts.append(pd.DataFrame(columns))
        if not parts:
            return pd.DataFrame(columns=["head", "code", "date", "close", "forward_return"] +
                                ["change_%d" % k for k in range(1, 7)] + ["max_change_%d" % k for k in range(1, 7)])
        return pd.concat(parts, ignore_index=True)

    # ---- the invariants ----

    def violations(self, shown=SHOWN, code_text=None):
        """(count, the first `shown` texts in file order): the same checks and texts as `ybdbase info`."""
        code_text = code_text or (lambda c: c.decode(CODE_ENCODING, "replace"))
        found = []  # (position key, text), at most `shown` of each check

        def head_name(i):
            return "head %d (%s)" % (i, code_text(self._codes[i]))

        total = 0
        # Heads: few enough to walk one by one.
        raw_codes = self.raw_heads["code"]
        for i in range(len(self._codes)):
            code = raw_codes[i]
            length = len(self._codes[i])
            if length == 21:
                total += 1
                found.append(((0, i, 0), head_name(i) + ": code has no terminator within 21 bytes"))
            elif length == 0:
                total += 1
                found.append(((0, i, 0), head_name(i) + ": empty code"))
            if length < 21 and code[length:].any():
                total += 1
                found.append(((0, i, 1), head_name(i) + ": bytes after the code's terminator are not zero"))
            flag = int(self.raw_heads["index_flag"][i])
            if flag not in (0, 1):
                total += 1
                found.append(((0, i, 2), head_name(i) + ": index flag %d is neither 0 nor 1" % flag))
            count = int(self.raw_heads["item_count"][i])
            if count < 0:
                total += 1
                found.append(((0, i, 3), head_name(i) + ": negative item count %d" % count))
            if len(found) > 4 * shown:
                found.sort(key=lambda f: f[0])
                del found[shown:]

        # Dates, a chunk at a time.
        d = self.day_numbers
        below_n = rise_n = 0
        for a in range(0, len(d), _CHUNK):
            part = d[a:a + _CHUNK]
            below = part < FIRST_DATE
            previous = d[a - 1:a + len(part) - 1] if a else np.concatenate(([0], part[:-1]))
            rise = part <= previous
            if a == 0:
                rise[0] = False
            nb, nr = int(below.sum()), int(rise.sum())
            for k in np.flatnonzero(below)[:max(0, shown - below_n)]:
                found.append(((1, a + k, 0), "date %d: %d is below 20040101" % (a + k, part[k])))
            for k in np.flatnonzero(rise)[:max(0, shown - rise_n)]:
                found.append(((1, a + k, 1), "date %d: %d does not rise after %d" % (a + k, part[k], previous[k])))
            below_n += nb
            rise_n += nr
        total += below_n + rise_n

        follow = self.size - self.items_offset
        expected = RAW_ITEM.itemsize * self.item_total
        size_text = None
        if follow < expected:
            size_text = _truncated(self.expected_size, self.size)
        elif follow > expected and self.item_total == 0:
            size_text = "items: every item count is 0 but %d bytes follow the calendar (an unfinished file)" % follow
        elif follow > expected:
            size_text = "items: the item counts add up to %d items (%d bytes) but %d bytes follow the calendar" % (
                self.item_total, expected, follow)
        if size_text:
            total += 1
            found.append(((2, 0, 0), size_text))

        # Items, as far as the file holds whole ones, a chunk at a time.
        there = min(self.item_total, max(0, follow) // RAW_ITEM.itemsize)
        items = self._map[self.items_offset:self.items_offset + RAW_ITEM.itemsize * there].view(RAW_ITEM)
        dates = len(d)
        seen = [0, 0, 0]
        for a in range(0, there, _CHUNK):
            part = items[a:a + _CHUNK]
            numbers = np.arange(a, a + len(part))
            head = np.searchsorted(self._first, numbers, side="right") - 1
            index = numbers - self._first[head]
            di = part["date_index"]
            previous = items["date_index"][a - 1:a + len(part) - 1] if a else np.concatenate(([0], di[:-1]))
            out_of_range = (di < 0) | (di >= dates)
            no_rise = (index > 0) & (di <= previous)
            largest = np.maximum.accumulate(part["change"], axis=1)
            wrong = part["max_change"] != largest
            bad_max = wrong.any(axis=1)
            for sub, mask in enumerate((out_of_range, no_rise, bad_max)):
                for k in np.flatnonzero(mask)[:max(0, shown - seen[sub])]:
                    where = "%s item %d" % (head_name(int(head[k])), index[k])
                    if sub == 0:
                        text = "%s: date index %d outside 0..%d" % (where, di[k], dates - 1)
                    elif sub == 1:
                        text = "%s: date index %d does not rise after %d" % (where, di[k], previous[k])
                    else:
                        j = int(np.argmax(wrong[k]))
                        text = "%s: nMaxChange[%d] is %d, the largest of nChange[0..%d] is %d" % (
                            where, j, part["max_change"][k][j], j, largest[k][j])
                    found.append(((3, a + int(k), sub), text))
                seen[sub] += int(mask.sum())
        total += sum(seen)
        found.sort(key=lambda f: f[0])
        return total, [text for _, text in found[:shown]]

    def check(self):
        """Raises FormatError naming the file and the first violation when any invariant is broken."""
        total, shown = self.violations(shown=1)
        if total:
            more = " (and %d more)" % (total - 1) if total > 1 else ""
            raise FormatError(self.path, shown[0] + more)


# ---- the command line, output for output the native reader's ----

def _float_text(v):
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


def _info(f, path, out):
    code_text = lambda c: c.decode("latin-1")  # noqa: E731 - the code's own bytes, as the native reader writes
    lines = ["size: %d bytes" % f.size, "magic: BDBY"]
    days = f.day_numbers
    lines.append("dates: %d" % len(days) + (" (%d .. %d)" % (days[0], days[-1]) if len(days) else ""))
    lines += ["goods: %d" % len(f._codes), "items: %d" % f.item_total]
    for i, c in enumerate(f._codes):
        lines.append("head %d: %s index %d items %d" % (i, code_text(c), f.raw_heads["index_flag"][i],
                                                          f.raw_heads["item_count"][i]))
    total, shown = f.violations(code_text=code_text)
    lines.append("violations: %d" % total)
    lines += ["violation: " + t for t in shown]
    if total > len(shown):
        lines.append("violation: ... and %d more" % (total - len(shown)))
    out.write(b"file: " + os.fsencode(path) + b"\n" + ("\n".join(lines) + "\n").encode("latin-1"))
    return total


def _dump(f, code, out):
    out.write(b"head,code,item,date_index,date,close,forward_return," +
              ",".join(["change%d" % k for k in range(1, 7)] + ["max_change%d" % k for k in range(1, 7)]).encode()
              + b"\n")
    days = f.day_numbers
    for i, c in enumerate(f._codes):
        if code is not None and c != code:
            continue
        raw = f.raw_items(i)
        prefix = b"%d,%s," % (i, c)
        lines = []
        for m, item in enumerate(raw.tolist()):
            date_index, close, ret, change, max_change = item
            date = str(days[date_index]) if 0 <= date_index < len(days) else ""
            lines.append(prefix + ("%d,%d,%s,%s,%s,%s,%s\n" % (
                m, date_index, date, _float_text(close), _float_text(ret), ",".join(map(str, change)),
                ",".join(map(str, max_change)))).encode())
        out.write(b"".join(lines))


def main(argv):
    usage = "usage: ybdbase info FILE\n       ybdbase dump FILE [--code CODE]\n"
    code = None
    if len(argv) >= 3 and argv[1] == "dump" and len(argv) == 5 and argv[3] == "--code":
        code = os.fsencode(argv[4])
    elif len(argv) != 3 or argv[1] not in ("info", "dump"):
        sys.stderr.write(usage)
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
    if command == "info":
        total = _info(f, path, out)
        out.flush()
        return 1 if total else 0
    if code is not None and code not in f._codes:
        return fail("no head has the code " + code.decode("latin-1"), 1)
    if f.size < f.expected_size:
        return fail(_truncated(f.expected_size, f.size), 2)
    _dump(f, code, out)
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
