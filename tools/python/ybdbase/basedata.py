"""The base data file "ybdbase.dat": heads and calendar held in memory, items read on demand.

Items are read with plain file reads, never through a memory map: a file cut or rewritten while it is
open then gives FormatError instead of a bus error, and a whole market read into a frame does not
count the file's pages on top of the frame's."""
import builtins
import os
import stat

import numpy as np

from ybdbase import checks, dates, frames
from ybdbase.format import (CHANGE_SPAN, CODE_ENCODING, CODE_WIDTH, DATE, HEADER, HEADER_SIZE, ITEM_SIZE, MAGIC,
                            NO_FORWARD_RETURN, NO_VALUE, RAW_HEAD, RAW_ITEM, FormatError, file_size, items_offset,
                            truncated)

CHUNK = 1 << 13                 # items per read: 480 KB, in cache while each field is taken out of it


def open(path):  # noqa: A001 - the name callers use: ybdbase.open(path)
    """The base data file at path; raises FormatError when it cannot be read as one. The file is opened for
    each read, so nothing needs closing; a with statement or close() still marks the end of its use."""
    return BaseDataFile(path)


def _stamp(st):
    """What tells a file and its state apart: size, time of change, device and file number."""
    return st.st_size, st.st_mtime_ns, st.st_dev, st.st_ino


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
    """Each code field up to its first zero byte, as a list of bytes."""
    raw = np.ascontiguousarray(raw_codes, dtype=np.uint8).reshape(-1, CODE_WIDTH)
    plain = raw.view("S%d" % CODE_WIDTH).ravel()  # numpy drops trailing zero bytes itself
    zero = raw == 0
    length = np.where(zero.any(axis=1), zero.argmax(axis=1), CODE_WIDTH)
    odd = np.flatnonzero(np.count_nonzero(raw, axis=1) != length)  # a zero inside, other bytes after it
    codes = plain.tolist()
    for i in odd:
        codes[i] = bytes(raw[i, :length[i]])
    return codes


class BaseDataFile:
    """One base data file; see the package's documentation.

    The file is opened for each read and closed after it, never held between calls: nothing is left open
    when the object is dropped, and on Windows command 2 can replace the file while a session holds the
    object (a later read then raises FormatError: the file changed since it was opened)."""

    def __init__(self, path):
        self.path = os.fspath(path)
        self._closed = False
        st = os.stat(self.path)
        if stat.S_ISDIR(st.st_mode):
            raise FormatError(self.path, "is a folder, not a file")
        if not stat.S_ISREG(st.st_mode):
            raise FormatError(self.path, "not a regular file (a device or a pipe)")
        with builtins.open(self.path, "rb", buffering=0) as handle:
            st = os.fstat(handle.fileno())
            self.size, self._stamp = st.st_size, _stamp(st)
            self._read_tables(handle)

    def _read_tables(self, handle):
        start = handle.read(min(self.size, HEADER_SIZE))
        magic = start[:len(MAGIC)]
        if magic != MAGIC[:len(magic)]:
            raise FormatError(self.path, "not a base data file: magic %s, expected %s" % (magic_text(magic),
                                                                                         magic_text(MAGIC)))
        if len(start) < HEADER_SIZE:
            raise FormatError(self.path, truncated(HEADER_SIZE, self.size))
        header = np.frombuffer(start, HEADER)[0]
        dates, goods = int(header["date_count"]), int(header["goods_count"])
        if dates < 0 or goods < 0:
            raise FormatError(self.path, "header: negative count (%d dates, %d goods)" % (dates, goods))
        self.items_offset = items_offset(goods, dates)
        if self.items_offset > self.size:  # checked before reading: a damaged count must not take the memory
            raise FormatError(self.path, truncated(self.items_offset, self.size))
        self.raw_heads = self._read(HEADER_SIZE, goods, RAW_HEAD, handle=handle)
        calendar_at = items_offset(goods, 0)  # the calendar follows the heads
        self.day_numbers = self._read(calendar_at, dates, DATE, handle=handle)
        self._counts = np.maximum(self.raw_heads["item_count"].astype(np.int64), 0)
        self._first = np.concatenate(([0], np.cumsum(self._counts)))  # item number of each head's first item
        self.item_total = int(self._first[-1])
        self.expected_size = file_size(goods, dates, self.item_total)
        self.codes = code_bytes(self.raw_heads["code"])
        self._calendar = self._heads = self._first_head = None

    # ---- the file, opened for each read ----

    def close(self):
        """Marks the object closed: the heads and calendar stay readable, items do not. No file is held
        open between calls, so this gives nothing back; it is here for with statements and old callers."""
        self._closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _open(self):
        """The file opened anew for one read or one pass of reads, checked to be the one opened at the start:
        same file, size and time of change."""
        if self._closed:
            raise ValueError("%s: the file is closed" % self.path)
        try:
            handle = builtins.open(self.path, "rb", buffering=0)
        except FileNotFoundError:
            raise FormatError(self.path, "changed since it was opened: it is gone") from None
        try:
            self._check_unchanged(handle)
        except BaseException:
            handle.close()
            raise
        return handle

    def _check_unchanged(self, handle):
        st = os.fstat(handle.fileno())
        if _stamp(st) != self._stamp:
            raise FormatError(self.path, "changed since it was opened: %d bytes then, %d now%s" % (
                self._stamp[0], st.st_size, "" if _stamp(st)[2:] == self._stamp[2:] else " (another file)"))

    def _read(self, offset, count, dtype, into=None, handle=None):
        """count records of dtype at offset, read into a new array (or the start of into), through handle or
        a handle of its own; FormatError when the file no longer holds them."""
        if handle is None:
            with self._open() as handle:
                return self._read(offset, count, dtype, into, handle)
        out = np.empty(count, dtype) if into is None else into[:count]
        view = memoryview(out.view(np.uint8))
        self._check_unchanged(handle)
        handle.seek(offset)
        got = 0
        while got < len(view):
            n = handle.readinto(view[got:])  # a single read may return less on some systems
            if not n:
                self._check_unchanged(handle)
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
        if not isinstance(code, (str, bytes)):
            raise TypeError("%s: a code is text such as 'SHHQ600000', not %r" % (self.path, code))
        wanted = code.encode(CODE_ENCODING) if isinstance(code, str) else code
        try:
            return self._first_head[wanted]
        except KeyError:
            raise KeyError("%s: no head has the code %s" % (self.path, code)) from None

    def _head(self, i):
        """Head number i checked: an int from 0 to len(self) - 1."""
        if isinstance(i, (str, bytes)):
            raise TypeError("%s: a head number is wanted, not the code %r: head_index(%r) gives the code's first head"
                            % (self.path, i, i))
        if isinstance(i, (bool, np.bool_)) or not isinstance(i, (int, np.integer)):
            raise TypeError("%s: a head number (an int) is wanted, not %r" % (self.path, i))
        if not 0 <= i < len(self.codes):
            raise IndexError("%s: no head %d: the file has %d heads (0 .. %d)" % (self.path, i, len(self.codes),
                                                                                len(self.codes) - 1))
        return int(i)

    def raw_items(self, i):
        """The item records of head i as the file holds them (a new array)."""
        i = self._head(i)
        return self.read_items(int(self._first[i]), int(self._counts[i]))

    def read_items(self, first, count, into=None, handle=None):
        """count item records from item number first on (into the start of into, when given; through handle,
        one of a pass of reads, when given)."""
        if self.items_offset + ITEM_SIZE * (first + count) > self.size:
            raise FormatError(self.path, truncated(self.expected_size, self.size))
        return self._read(self.items_offset + ITEM_SIZE * first, count, RAW_ITEM, into, handle)

    def dates_of(self, date_index):
        """Calendar dates of item date indexes, NaT for an index outside the calendar."""
        inside = (date_index >= 0) & (date_index < len(self.day_numbers))
        if not len(self.day_numbers):
            return np.full(len(date_index), np.datetime64("NaT", "D"))
        return np.where(inside, self.calendar[np.where(inside, date_index, 0)], np.datetime64("NaT", "D"))

    def items(self, i, percent=False, masked=False, raw=False):
        """The items of head number i (head_index(code) gives a code's) with their dates: date_index,
        date (datetime64[D]), close, forward_return, change and max_change (6 values each).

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
            if self.items_offset + ITEM_SIZE * int(self._first[last + 1]) > self.size:
                raise FormatError(self.path, truncated(self.expected_size, self.size))
        buffer = np.empty(CHUNK, RAW_ITEM)  # fresh pages for every chunk would cost more than the reads
        with self._open() as handle:  # closed with the generator, also when its caller drops it half way
            for run in _runs(heads):
                first, end = int(self._first[run[0]]), int(self._first[run[-1] + 1])
                for _, owner, index, part in self._stretch(first, end, buffer, handle):
                    if date_range is not None:
                        di = part["date_index"]
                        keep = (di >= date_range[0]) & (di < date_range[1])
                        if not keep.all():
                            part, owner, index = part[keep], owner[keep], index[keep]
                    yield owner, index, part

    def whole_items(self, handle=None):
        """(item numbers, head numbers, item numbers within their heads, item records) of every whole item
        the file holds, a cut file's too, in file order and a bounded number at a time, read through handle.
        The records are good until the next step."""
        there = min(self.item_total, max(0, self.size - self.items_offset) // ITEM_SIZE)
        yield from self._stretch(0, there, np.empty(CHUNK, RAW_ITEM), handle)

    def _stretch(self, first, end, buffer, handle):
        """(item numbers, head numbers, item numbers within their heads, item records) of the items from
        first to end - 1, CHUNK at a time, read into buffer."""
        for a in range(first, end, CHUNK):
            part = self.read_items(a, min(CHUNK, end - a), buffer, handle)
            numbers = np.arange(a, a + len(part))
            owner = np.searchsorted(self._first, numbers, side="right") - 1
            yield numbers, owner, numbers - self._first[owner], part

    def date_range(self, start=None, end=None):
        """The calendar positions [lo, hi) of the dates from start to end, both included (see
        trading_dates for the forms a date takes)."""
        start, end = dates.day(start, "start"), dates.day(end, "end")
        lo, hi = 0, len(self.day_numbers)
        days = self.calendar
        if start is not None:
            lo = int(np.searchsorted(days, start, side="left"))
        if end is not None:
            hi = int(np.searchsorted(days, end, side="right"))
        return lo, max(lo, hi)

    def trading_dates(self, start=None, end=None):
        """The calendar's dates from start to end, both included, as a pandas DatetimeIndex named "date".
        start and end (here and in every method) take a date, a datetime, a pandas Timestamp,
        "YYYY-MM-DD", or YYYYMMDD as an int or a string, as the file and the export's names write days;
        anything else raises ValueError."""
        import pandas as pd
        lo, hi = self.date_range(start, end)
        return pd.DatetimeIndex(self.calendar[lo:hi].astype("datetime64[ns]"), name="date")

    def instruments(self, repeated_heads=False):
        """The file's securities as a pandas DataFrame indexed by code: index_flag, first_date, last_date
        (NaT for a head without items), item_count and head, in file order; each code once (its first
        head) unless repeated_heads=True."""
        import pandas as pd
        heads = self._chosen_heads(None, repeated_heads)
        first = np.full(len(heads), np.datetime64("NaT", "D"))
        last = first.copy()
        one = np.empty(1, RAW_ITEM)
        with self._open() as handle:
            for k, i in enumerate(heads):
                if self._counts[i]:
                    first[k] = self.dates_of(self.read_items(int(self._first[i]), 1, one, handle)["date_index"])[0]
                    last[k] = self.dates_of(self.read_items(int(self._first[i + 1]) - 1, 1, one, handle)["date_index"])[0]
        codes = self.text_codes()
        return pd.DataFrame({"index_flag": self.raw_heads["index_flag"][heads].astype(np.int32),
                             "first_date": first.astype("datetime64[ns]"), "last_date": last.astype("datetime64[ns]"),
                             "item_count": self.raw_heads["item_count"][heads].astype(np.int64),
                             "head": np.asarray(heads, np.int64)},
                            index=pd.Index([codes[i] for i in heads], name="code"))

    def _chosen_heads(self, codes, repeated_heads):
        """Head numbers in file order: of the codes given (all when None), each code's first head only unless
        repeated_heads."""
        if codes is not None:
            wanted = [c.encode(CODE_ENCODING) if isinstance(c, str) else bytes(c) for c in
                      ([codes] if isinstance(codes, (str, bytes)) else codes)]
            for c in wanted:
                self.head_index(c)  # KeyError for a code no head holds
            chosen = set(wanted)
        seen = set()
        out = []
        for i, c in enumerate(self.codes):
            if codes is not None and c not in chosen:
                continue
            if not repeated_heads and c in seen:
                continue
            seen.add(c)
            out.append(i)
        return out

    # ---- pandas ----

    def to_frame(self, codes=None, fields=None, start=None, end=None, percent=False, raw=False,
                 repeated_heads=False, code=None):
        """A pandas DataFrame with one row per security and trading day, indexed by (date, code) and sorted
        by date, then code in file order: columns head, index_flag, then the fields (close, forward_return,
        change_1..6, max_change_1..6 unless chosen), of every code or of the codes given, dates from start
        to end (both included; see trading_dates).

        The file repeats a code in several heads (a fixed entry that is also a board member, or a member of
        both boards), each with the same items; the frame takes each code's first head, so a mean or a
        count over a date counts each security once. repeated_heads=True keeps every head (rows sorted by
        date, then head): the file as it is, a security then counted once per head.

        "No value" and "no trade" are missing: the changes are pandas Int32 in 0.01 % with <NA>
        (percent=True: float64 percent with NaN), forward_return NaN; raw=True keeps the file's values.
        code="X" is codes=["X"]."""
        if code is not None:
            codes = [code]
        heads = self._chosen_heads(codes, repeated_heads)
        return frames.long_frame(self, heads, fields, start, end, percent, raw)

    def heads_of(self, codes):
        """Every head whose code is one of codes, repeated heads included, in file order; KeyError for a
        code no head holds."""
        return self._chosen_heads(codes, repeated_heads=True)

    def frame(self, code=None, head=None, fields=None, start=None, end=None, percent=False, raw=False):
        """One security's items indexed by date (a DatetimeIndex named "date"): the first head with code,
        or head number head. Values as in to_frame."""
        if (code is None) == (head is None):
            raise TypeError("frame() takes a code or head=, one of them")
        if code is not None and not isinstance(code, (str, bytes)):
            raise TypeError("frame(%r): a code is text; frame(head=%r) for a head number" % (code, code))
        i = self.head_index(code) if code is not None else self._head(head)
        return frames.security_frame(self, i, fields, start, end, percent, raw)

    def panel(self, field, codes=None, start=None, end=None, percent=False, raw=False):
        """One field as a table of dates (rows, the calendar from start to end) by codes (columns, every
        code of the file once in file order, or codes in their order; a code's first head): NaN where a
        security has no item or no value."""
        return frames.panel(self, field, codes, start, end, percent, raw)

    def __iter__(self):
        """(head, code, frame) for every head in file order, repeated heads included, each frame as
        frame(head=head)."""
        for i, c in enumerate(self.text_codes()):
            yield i, c, self.frame(head=i)

    # ---- the invariants ----

    def violations(self, shown=checks.SHOWN, code_text=None):
        """(count, the first `shown` texts in file order): the same checks and texts as `ybdbase info`."""
        with self._open() as handle:
            return checks.violations(self, shown, code_text, handle)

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
