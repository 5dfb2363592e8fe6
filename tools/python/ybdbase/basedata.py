"""The base data file "ybdbase.dat": heads and calendar held in memory, items read on demand.

Items are read with plain file reads, never through a memory map: a file cut or rewritten while it is
open then gives FormatError instead of a bus error, and a whole market read into a frame does not
count the file's pages on top of the frame's."""
import builtins
import os
import stat

import numpy as np

from ybdbase import checks

MAGIC = b"BDBY"
NO_VALUE = -2147483648          # a change with no earlier close (or against a close of 0)
NO_FORWARD_RETURN = -200.0      # the trade could not close before the series ended
CODE_ENCODING = "gbk"           # the host's ANSI code page
CHANGE_SPAN = 6

HEADER = np.dtype([("magic", "S4"), ("date_count", "<i4"), ("goods_count", "<i4")])
RAW_HEAD = np.dtype([("code", "u1", (21,)), ("index_flag", "<i4"), ("item_count", "<i4")])
RAW_ITEM = np.dtype([("date_index", "<i4"), ("close", "<f4"), ("forward_return", "<f4"),
                     ("change", "<i4", (CHANGE_SPAN,)), ("max_change", "<i4", (CHANGE_SPAN,))])
assert (HEADER.itemsize, RAW_HEAD.itemsize, RAW_ITEM.itemsize) == (12, 29, 60)

CHANGE_FIELDS = ["%s_%d" % (f, k) for f in ("change", "max_change") for k in range(1, CHANGE_SPAN + 1)]
FIELDS = ["close", "forward_return"] + CHANGE_FIELDS
CHUNK = 1 << 13                 # items per read: 480 KB, in cache while each field is taken out of it


class FormatError(ValueError):
    """The file is no base data file, is cut short, breaks an invariant of the format, or changed while open."""

    def __init__(self, path, reason):
        super().__init__("%s: %s" % (path, reason))
        self.path, self.reason = path, reason


def open(path):  # noqa: A001 - the name callers use: ybdbase.open(path)
    """The base data file at path; raises FormatError when it cannot be read as one. Use it in a with
    statement, or call close(), to give back the file handle."""
    return BaseDataFile(path)


def truncated(expected, found):
    return "truncated: %d bytes expected, %d found" % (expected, found)


def magic_text(data):
    out = '"'
    for c in data:
        out += chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else "\\x%02x" % c
    return out + '"'


def day_numbers_to_dates(numbers):
    """YYYYMMDD numbers as datetime64[D]; a number that is no calendar day gives NaT."""
    v = np.asarray(numbers, dtype=np.int64)
    y, m, d = v // 10000, v // 100 % 100, v % 100
    ok = (m >= 1) & (m <= 12) & (d >= 1) & (d <= 31) & (y <= 9999)
    months = np.where(ok, (y - 1970) * 12 + m - 1, 0).astype("datetime64[M]")
    dates = months.astype("datetime64[D]") + np.where(ok, d - 1, 0).astype("timedelta64[D]")
    back = (dates.astype("datetime64[M]") - months).astype(np.int64)  # day 31 of a 30-day month spills over
    return np.where(ok & (back == 0), dates, np.datetime64("NaT", "D"))


def code_bytes(raw_codes):
    """Each 21-byte code field up to its first zero byte, as a list of bytes."""
    raw = np.ascontiguousarray(raw_codes, dtype=np.uint8).reshape(-1, 21)
    plain = raw.view("S21").ravel()          # numpy drops trailing zero bytes itself
    zero = raw == 0
    length = np.where(zero.any(axis=1), zero.argmax(axis=1), 21)
    odd = np.flatnonzero(np.count_nonzero(raw, axis=1) != length)  # a zero inside, other bytes after it
    codes = plain.tolist()
    for i in odd:
        codes[i] = bytes(raw[i, :length[i]])
    return codes


class BaseDataFile:
    """One base data file; see the package's documentation."""

    def __init__(self, path):
        self.path = os.fspath(path)
        st = os.stat(self.path)
        if stat.S_ISDIR(st.st_mode):
            raise FormatError(self.path, "is a folder, not a file")
        if not stat.S_ISREG(st.st_mode):
            raise FormatError(self.path, "not a regular file (a device or a pipe)")
        self._file = builtins.open(self.path, "rb", buffering=0)
        try:
            self._read_tables()
        except BaseException:
            self.close()
            raise

    def _read_tables(self):
        st = os.fstat(self._file.fileno())
        self.size, self._stamp = st.st_size, (st.st_size, st.st_mtime_ns)
        start = self._read_bytes(0, min(self.size, HEADER.itemsize))
        magic = start[:4]
        if magic != MAGIC[:len(magic)]:
            raise FormatError(self.path, 'not a base data file: magic %s, expected "BDBY"' % magic_text(magic))
        if len(start) < HEADER.itemsize:
            raise FormatError(self.path, truncated(HEADER.itemsize, self.size))
        header = np.frombuffer(start, HEADER)[0]
        dates, goods = int(header["date_count"]), int(header["goods_count"])
        if dates < 0 or goods < 0:
            raise FormatError(self.path, "header: negative count (%d dates, %d goods)" % (dates, goods))
        calendar_at = HEADER.itemsize + RAW_HEAD.itemsize * goods
        self.items_offset = calendar_at + 4 * dates
        if self.items_offset > self.size:  # checked before reading: a damaged count must not take the memory
            raise FormatError(self.path, truncated(self.items_offset, self.size))
        self.raw_heads = self._read(HEADER.itemsize, goods, RAW_HEAD)
        self.day_numbers = self._read(calendar_at, dates, np.dtype("<u4"))
        self._counts = np.maximum(self.raw_heads["item_count"].astype(np.int64), 0)
        self._first = np.concatenate(([0], np.cumsum(self._counts)))  # item number of each head's first item
        self.item_total = int(self._first[-1])
        self.expected_size = self.items_offset + RAW_ITEM.itemsize * self.item_total
        self.codes = code_bytes(self.raw_heads["code"])
        self._calendar = self._heads = self._first_head = None

    # ---- the file handle ----

    def close(self):
        """Gives back the file handle; the heads and calendar stay readable, items do not."""
        if self._file is not None:
            self._file.close()
            self._file = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _check_unchanged(self):
        if self._file is None:
            raise ValueError("%s: the file is closed" % self.path)
        st = os.fstat(self._file.fileno())
        if (st.st_size, st.st_mtime_ns) != self._stamp:
            raise FormatError(self.path, "changed since it was opened: %d bytes then, %d now" % (
                self._stamp[0], st.st_size))

    def _read_bytes(self, offset, count):
        self._file.seek(offset)
        return self._file.read(count)

    def _read(self, offset, count, dtype, into=None):
        """count records of dtype at offset, read into a new array (or the start of into); FormatError when
        the file no longer holds them."""
        out = np.empty(count, dtype) if into is None else into[:count]
        view = memoryview(out.view(np.uint8))
        self._check_unchanged()
        self._file.seek(offset)
        got = 0
        while got < len(view):
            n = self._file.readinto(view[got:])  # a single read may return less on some systems
            if not n:
                self._check_unchanged()
                raise FormatError(self.path, truncated(offset + len(view), offset + got))
            got += n
        return out

    # ---- what the file holds ----

    @property
    def calendar(self):
        """The trading dates as datetime64[D] (NaT for a number that is no calendar day)."""
        if self._calendar is None:
            self._calendar = day_numbers_to_dates(self.day_numbers)
        return self._calendar

    @property
    def heads(self):
        """The head table: code (str), index_flag, item_count; one record per head, in file order."""
        if self._heads is None:
            codes = self.text_codes()
            width = max([1] + [len(c) for c in codes])
            out = np.zeros(len(codes), dtype=[("code", "U%d" % width), ("index_flag", "<i4"), ("item_count", "<i4")])
            out["code"] = codes
            out["index_flag"] = self.raw_heads["index_flag"]
            out["item_count"] = self.raw_heads["item_count"]
            out.flags.writeable = False  # shared by every caller: one copy, read once
            self._heads = out
        return self._heads

    def text_codes(self):
        return [c.decode(CODE_ENCODING, "replace") for c in self.codes]

    def __len__(self):
        return len(self.codes)

    def head_index(self, code):
        """The index of the first head with this code; KeyError when the file holds none."""
        if self._first_head is None:
            first = {}
            for i, c in enumerate(self.codes):
                first.setdefault(c, i)
            self._first_head = first
        wanted = code.encode(CODE_ENCODING) if isinstance(code, str) else bytes(code)
        try:
            return self._first_head[wanted]
        except KeyError:
            raise KeyError("%s: no head has the code %s" % (self.path, code)) from None

    def _head(self, i):
        return range(len(self.codes))[i]

    def raw_items(self, i):
        """The item records of head i as the file holds them (a new array)."""
        i = self._head(i)
        return self.read_items(int(self._first[i]), int(self._counts[i]))

    def read_items(self, first, count, into=None):
        """count item records from item number first on (into the start of into, when given)."""
        if self.items_offset + RAW_ITEM.itemsize * (first + count) > self.size:
            raise FormatError(self.path, truncated(self.expected_size, self.size))
        return self._read(self.items_offset + RAW_ITEM.itemsize * first, count, RAW_ITEM, into)

    def dates_of(self, date_index):
        """Calendar dates of item date indexes, NaT for an index outside the calendar."""
        inside = (date_index >= 0) & (date_index < len(self.day_numbers))
        if not len(self.day_numbers):
            return np.full(len(date_index), np.datetime64("NaT", "D"))
        return np.where(inside, self.calendar[np.where(inside, date_index, 0)], np.datetime64("NaT", "D"))

    def items(self, i, percent=False, masked=False, raw=False):
        """The items of head i with their dates: date_index, date (datetime64[D]), close, forward_return,
        change and max_change (6 values each).

        "No value" changes and "no trade" forward returns are NaN: the changes are float64 in units of
        0.01 % (percent=True: in percent). masked=True keeps the file's int32 units and masks the markers
        instead; raw=True gives the file's values, markers included."""
        data = self.raw_items(i)
        if raw or masked:
            change_type = "<i4"
        else:
            change_type = "<f8"
        out = np.empty(len(data), dtype=[("date_index", "<i4"), ("date", "datetime64[D]"), ("close", "<f4"),
                                         ("forward_return", "<f4"), ("change", change_type, (CHANGE_SPAN,)),
                                         ("max_change", change_type, (CHANGE_SPAN,))])
        out["date_index"] = data["date_index"]
        out["date"] = self.dates_of(data["date_index"])
        out["close"] = data["close"]
        no_trade = data["forward_return"] == np.float32(NO_FORWARD_RETURN)
        for field in ("change", "max_change"):
            out[field] = data[field] if raw or masked else change_values(data[field], percent)
        if raw:
            out["forward_return"] = data["forward_return"]
            return out
        if not masked:
            out["forward_return"] = np.where(no_trade, np.float32(np.nan), data["forward_return"])
            return out
        out["forward_return"] = data["forward_return"]
        mask = np.zeros(len(data), dtype=np.ma.make_mask_descr(out.dtype))
        mask["forward_return"] = no_trade
        for field in ("change", "max_change"):
            mask[field] = data[field] == NO_VALUE
        return np.ma.array(out, mask=mask)

    def chunks(self, heads=None, date_range=None):
        """(head numbers, item numbers within their heads, item records) of the chosen heads (all when None, in file order), a bounded
        number of items at a time, only the items whose date index lies in date_range = (lo, hi). The
        records are good until the next step: one buffer is read into again and again."""
        heads = np.arange(len(self.codes)) if heads is None else np.asarray(heads, dtype=np.int64)
        if self.size < self.expected_size and len(heads):
            last = int(heads.max())
            if self.items_offset + RAW_ITEM.itemsize * int(self._first[last + 1]) > self.size:
                raise FormatError(self.path, truncated(self.expected_size, self.size))
        buffer = np.empty(CHUNK, RAW_ITEM)  # fresh pages for every chunk would cost more than the reads
        for run in _runs(heads):
            first, end = int(self._first[run[0]]), int(self._first[run[-1] + 1])
            for a in range(first, end, CHUNK):
                part = self.read_items(a, min(CHUNK, end - a), buffer)
                numbers = np.arange(a, a + len(part))
                owner = np.searchsorted(self._first, numbers, side="right") - 1
                index = numbers - self._first[owner]
                if date_range is not None:
                    di = part["date_index"]
                    keep = (di >= date_range[0]) & (di < date_range[1])
                    if not keep.all():
                        part, owner, index = part[keep], owner[keep], index[keep]
                yield owner, index, part

    def date_range(self, start=None, end=None):
        """The calendar positions [lo, hi) of the dates from start to end, both included."""
        lo, hi = 0, len(self.day_numbers)
        days = self.calendar
        if start is not None:
            lo = int(np.searchsorted(days, np.datetime64(start, "D"), side="left"))
        if end is not None:
            hi = int(np.searchsorted(days, np.datetime64(end, "D"), side="right"))
        return lo, max(lo, hi)

    # ---- pandas ----

    def to_frame(self, codes=None, fields=None, start=None, end=None, percent=False, raw=False, code=None):
        """A pandas DataFrame, one row per item: head, code, index_flag, date, then the fields (close,
        forward_return, change_1..6, max_change_1..6 unless chosen), of every head or of the heads whose
        code is in codes (every head holding it), dates from start to end (both included).

        "No value" and "no trade" are missing: the changes are pandas Int32 in 0.01 % with <NA>
        (percent=True: float64 percent with NaN), forward_return NaN; raw=True keeps the file's values.
        code= is the first head of one code, as before codes=."""
        from ybdbase import frames
        if code is not None:
            heads = [self.head_index(code)]
        elif codes is not None:
            heads = self.heads_of(codes)
        else:
            heads = None
        return frames.long_frame(self, heads, fields, start, end, percent, raw)

    def heads_of(self, codes):
        """Every head whose code is one of codes, in file order; KeyError for a code no head holds."""
        wanted = [c.encode(CODE_ENCODING) if isinstance(c, str) else bytes(c) for c in
                  ([codes] if isinstance(codes, (str, bytes)) else codes)]
        for c in wanted:
            self.head_index(c)
        chosen = set(wanted)
        return [i for i, c in enumerate(self.codes) if c in chosen]

    def frame(self, code=None, head=None, fields=None, start=None, end=None, percent=False, raw=False):
        """One security's items indexed by date (a DatetimeIndex named "date"): the first head with code,
        or head number head. Values as in to_frame."""
        from ybdbase import frames
        if (code is None) == (head is None):
            raise TypeError("frame() takes a code or head=, not both")
        i = self.head_index(code) if code is not None else self._head(head)
        return frames.security_frame(self, i, fields, start, end, percent, raw)

    def panel(self, field, codes=None, start=None, end=None, percent=False, raw=False):
        """One field as a table of dates (rows, the calendar from start to end) by codes (columns, every
        code of the file once, or codes in their order): NaN where a security has no item or no value."""
        from ybdbase import frames
        return frames.panel(self, field, codes, start, end, percent, raw)

    def __iter__(self):
        """(head, code, frame) for every head in file order, each frame as frame(head=head)."""
        for i, c in enumerate(self.text_codes()):
            yield i, c, self.frame(head=i)

    # ---- the invariants ----

    def violations(self, shown=checks.SHOWN, code_text=None):
        """(count, the first `shown` texts in file order): the same checks and texts as `ybdbase info`."""
        return checks.violations(self, shown, code_text)

    def check(self):
        """Raises FormatError naming the file and the first violation when any invariant is broken."""
        total, shown = self.violations(shown=1)
        if total:
            more = " (and %d more)" % (total - 1) if total > 1 else ""
            raise FormatError(self.path, shown[0] + more)


def change_values(values, percent):
    """int32 changes as float64, "no value" as NaN; in percent when asked."""
    out = values.astype(np.float64)
    if percent:
        out /= 100.0
    out[values == NO_VALUE] = np.nan
    return out


def _runs(heads):
    """The heads cut into runs of consecutive numbers, so each run is one stretch of the file."""
    if not len(heads):
        return []
    cuts = np.flatnonzero(np.diff(heads) != 1) + 1
    return np.split(heads, cuts)
