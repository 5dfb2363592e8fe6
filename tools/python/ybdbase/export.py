"""Command 1's export files (.csv and .txt alike) read into typed pandas DataFrames, streamed.

The file goes to pandas' C parser a block of whole records at a time, as latin-1 text: one character per
byte, so every field keeps its code page 936 bytes through the parser and only the distinct names,
markets, codes and times are decoded, once each. Names, markets and codes come out categorical, and the
columns are filled in place as the blocks come, so a whole file costs about its frame."""
import builtins
import codecs
import csv
import datetime
import io
import os
import re
import warnings

import numpy as np

from ybdbase.format import (CODE, CODE_ENCODING, EXPORT_FIELDS, EXPORT_HEADER, FULL_WIDTH_COMMA, LINE_END, MARKET,
                            NAME, QUOTE, SEPARATOR, TIME, FormatError)

ENGLISH = {TIME: "time", NAME: "name", MARKET: "market", CODE: "code"}
FULL_CODE = "full_code"         # market and code together, the base data file's code (SHHQ600000)
HEADER = EXPORT_HEADER.encode(CODE_ENCODING)
LEAD = len(EXPORT_FIELDS)       # the fields before the values: time, name, market, code
_QUOTE, _SEPARATOR = QUOTE.encode(), SEPARATOR.encode()
_END = LINE_END[-1:].encode()   # a record ends at its line end's LF; pandas drops the CR before it
BLOCK = 1 << 20                 # bytes handed to the parser at a time
LONGEST_RECORD = 1 << 20        # no record of the writer's comes near it: a longer one is a stray quote
ROWS_PER_STEP = 1 << 18         # rows the parser gives at a time when no chunksize is asked for

# Two-byte codes of code page 936 that Python's "gbk" lacks, as Windows' MultiByteToWideChar(936) maps
# them (checked against Wine's): (first, last, the first's code point), consecutive codes and code points.
# The user-defined areas AAA1-AFFE, F8A1-FEFE and A140-A7A0 and the holes of GBK/1-5 go to the private
# use area.
_WINDOWS_ONLY = (
    (0xA140, 0xA17E, 0xE4C6), (0xA180, 0xA1A0, 0xE505), (0xA240, 0xA27E, 0xE526), (0xA280, 0xA2A0, 0xE565),
    (0xA2AB, 0xA2B0, 0xE766), (0xA2E3, 0xA2E4, 0xE76C), (0xA2EF, 0xA2F0, 0xE76E), (0xA2FD, 0xA2FE, 0xE770),
    (0xA340, 0xA37E, 0xE586), (0xA380, 0xA3A0, 0xE5C5), (0xA440, 0xA47E, 0xE5E6), (0xA480, 0xA4A0, 0xE625),
    (0xA4F4, 0xA4FE, 0xE772), (0xA540, 0xA57E, 0xE646), (0xA580, 0xA5A0, 0xE685), (0xA5F7, 0xA5FE, 0xE77D),
    (0xA640, 0xA67E, 0xE6A6), (0xA680, 0xA6A0, 0xE6E5), (0xA6B9, 0xA6C0, 0xE785), (0xA6D9, 0xA6DF, 0xE78D),
    (0xA6EC, 0xA6ED, 0xE794), (0xA6F3, 0xA6F3, 0xE796), (0xA6F6, 0xA6FE, 0xE797), (0xA740, 0xA77E, 0xE706),
    (0xA780, 0xA7A0, 0xE745), (0xA7C2, 0xA7D0, 0xE7A0), (0xA7F2, 0xA7FE, 0xE7AF), (0xA896, 0xA8A0, 0xE7BC),
    (0xA8BC, 0xA8BC, 0xE7C7), (0xA8BF, 0xA8BF, 0xE7C8), (0xA8C1, 0xA8C4, 0xE7C9), (0xA8EA, 0xA8FE, 0xE7CD),
    (0xA958, 0xA958, 0xE7E2), (0xA95B, 0xA95B, 0xE7E3), (0xA95D, 0xA95F, 0xE7E4), (0xA989, 0xA995, 0xE7E7),
    (0xA997, 0xA9A3, 0xE7F4), (0xA9F0, 0xA9FE, 0xE801), (0xAAA1, 0xAAFE, 0xE000), (0xABA1, 0xABFE, 0xE05E),
    (0xACA1, 0xACFE, 0xE0BC), (0xADA1, 0xADFE, 0xE11A), (0xAEA1, 0xAEFE, 0xE178), (0xAFA1, 0xAFFE, 0xE1D6),
    (0xD7FA, 0xD7FE, 0xE810), (0xF8A1, 0xF8FE, 0xE234), (0xF9A1, 0xF9FE, 0xE292), (0xFAA1, 0xFAFE, 0xE2F0),
    (0xFBA1, 0xFBFE, 0xE34E), (0xFCA1, 0xFCFE, 0xE3AC), (0xFDA1, 0xFDFE, 0xE40A), (0xFE50, 0xFE7E, 0xE815),
    (0xFE80, 0xFEA0, 0xE844), (0xFEA1, 0xFEFE, 0xE468))
_WINDOWS_FIRST = [first for first, _, _ in _WINDOWS_ONLY]


class CutFileWarning(UserWarning):
    """The export file's last record has no line end: the run that wrote it failed or was stopped."""


def _windows_only(code):
    import bisect
    k = bisect.bisect_right(_WINDOWS_FIRST, code) - 1
    if k >= 0 and code <= _WINDOWS_ONLY[k][1]:
        return chr(_WINDOWS_ONLY[k][2] + code - _WINDOWS_ONLY[k][0])
    return None


def _cp936_errors(error):
    """What Windows makes of the bytes where Python's "gbk" fails: the euro sign at 0x80, U+F8F5 at 0xFF,
    the table above, and "?" for a lead byte without a valid trail byte (it takes the trail byte with it,
    except a zero byte)."""
    if not isinstance(error, UnicodeDecodeError):
        raise error
    data, i = error.object, error.start
    b = data[i]
    if b == 0x80:
        return "\u20ac", i + 1
    if b == 0xFF:
        return "\uf8f5", i + 1
    if i + 1 >= len(data):
        return "?", i + 1
    trail = data[i + 1]
    text = _windows_only(b << 8 | trail)
    if text is not None:
        return text, i + 2
    return "?", i + (1 if trail == 0 else 2)


codecs.register_error("ybdbase-cp936", _cp936_errors)


def decode_cp936(data):
    """Bytes of Windows code page 936 as text, as Windows' MultiByteToWideChar(936) gives them: GBK, the
    euro sign at 0x80, the user-defined areas as the private use area (AAA1 is U+E000); never raises."""
    return bytes(data).decode("gbk", errors="ybdbase-cp936")


# ---- the records ----

def _quote_parity(array):
    """Per byte: True where it stands inside quotes (a quote itself counts as inside after it opens)."""
    return (np.cumsum(array == _QUOTE[0], dtype=np.int64) & 1).astype(bool)


def _last_record_end(block):
    """The offset just past the block's last line end outside quotes (the block starts a record), 0 when
    it has none."""
    if _QUOTE not in block:
        return block.rfind(_END) + 1
    array = np.frombuffer(block, np.uint8)
    ends = np.flatnonzero((array == _END[0]) & ~_quote_parity(array))
    return int(ends[-1]) + 1 if len(ends) else 0


def _counts(block):
    """(records, separators) outside quotes in whole records."""
    if _QUOTE not in block:
        return block.count(_END), block.count(_SEPARATOR)
    array = np.frombuffer(block, np.uint8)
    outside = ~_quote_parity(array)
    return (int(np.count_nonzero((array == _END[0]) & outside)),
            int(np.count_nonzero((array == _SEPARATOR[0]) & outside)))


class _Records(io.TextIOBase):
    """The file's records after the header as latin-1 text, whole records only, for pandas' C parser.

    The parser itself refuses a row of too many fields, and one of too few when a value is missing (an
    empty field is no number); only a file without value columns has its fields counted here."""

    def __init__(self, path, handle, fields, carry):
        super().__init__()
        self.path, self.handle, self.fields, self.carry = path, handle, fields, carry
        self.bytes = self.records = 0   # handed on so far (records: counted only without value columns)
        self.cut = 0                    # bytes of a last record without its line end
        self.bytes_per_row = None       # in the first block

    def readable(self):
        return True

    def read(self, size=-1):
        while True:
            data = self.handle.read(BLOCK) if self.handle is not None else b""
            if not data:
                self.handle = None          # the end: what the carry holds past its last line end is cut
            block = self.carry + data if self.carry else data
            end = _last_record_end(block)
            if self.handle is None:
                self.cut, self.carry = len(block) - end, b""
                if not end:
                    return ""
            elif not end:
                if len(block) > LONGEST_RECORD:
                    raise FormatError(self.path, "no line end outside quotes in %d bytes after byte %d (a stray "
                                                 "quote?)" % (len(block), self.bytes))
                self.carry = block
                continue
            whole, self.carry = block[:end], block[end:]
            if self.fields == LEAD:
                records, separators = _counts(whole)
                if separators != (LEAD - 1) * records:
                    raise _fault(self.path, self.fields, whole, self.records) or FormatError(
                        self.path, "rows %d..%d: %d separators for %d rows" % (self.records + 1, self.records + records,
                                                                               separators, records))
                self.records += records
            self.bytes += len(whole)
            if self.bytes_per_row is None:
                self.bytes_per_row = len(whole) / max(1, whole.count(_END))
            return whole.decode("latin-1")


def _fault(path, fields, data, before=0):
    """The FormatError naming the first row of data (whole records) with the wrong number of fields or a
    value that is no number; None when there is none."""
    rows = csv.reader(io.StringIO(data.decode("latin-1"), newline=""), delimiter=SEPARATOR, quotechar=QUOTE)
    for k, row in enumerate(rows, before + 1):
        if len(row) != fields:
            return FormatError(path, "row %d has %d fields, the header %d%s" % (
                k, len(row), fields, " (a CR or LF outside quotes ends a row)" if len(row) < fields else ""))
        for field in row[LEAD:]:
            try:
                float(field)
            except ValueError:
                return FormatError(path, "row %d: the value %r is no number" % (k, decode_cp936(field.encode("latin-1"))))
    return None


def _find_fault(path, fields, cause):
    """The parser refused the file: the first faulty row, read again from the start."""
    with builtins.open(path, "rb") as handle:
        _, carry = _header(path, handle)
        rows = 0
        while True:
            data = handle.read(BLOCK)
            block = carry + data
            end = _last_record_end(block) if data else len(block)
            fault = _fault(path, fields, block[:end], rows)
            if fault is not None or not data:
                return fault or FormatError(path, str(cause).strip())
            rows += _counts(block[:end])[0]
            carry = block[end:]


def _first_record_end(data):
    """The offset just past the first line end outside quotes, 0 when there is none."""
    end = data.find(_END) + 1
    if not end or _QUOTE not in data[:end]:
        return end
    array = np.frombuffer(data, np.uint8)
    ends = np.flatnonzero((array == _END[0]) & ~_quote_parity(array))
    return int(ends[0]) + 1 if len(ends) else 0


def _shown(data):
    """The first bytes of a file, as text when they are text."""
    if any(b < 0x20 and b not in b"\t\r\n" for b in data[:16]):
        return repr(data[:16])
    return repr(decode_cp936(data[:80].split(_END)[0].rstrip(LINE_END.encode())))


def _header(path, handle):
    """(the header's fields, the bytes read after it) or FormatError for a file that is no export."""
    data = handle.read(BLOCK)
    end = _first_record_end(data)
    while not end and len(data) <= LONGEST_RECORD:
        more = handle.read(BLOCK)
        if not more:
            break
        data += more
        end = _first_record_end(data)
    fields = next(csv.reader(io.StringIO(decode_cp936(data[:end]), newline=""), delimiter=SEPARATOR,
                             quotechar=QUOTE)) if end else []
    if not data.startswith(HEADER[:len(data)]) or (end and tuple(fields[:LEAD]) != EXPORT_FIELDS):
        raise FormatError(path, "not an export file: it starts %s, an export %r" % (_shown(data), EXPORT_HEADER))
    if not end:
        raise FormatError(path, "no whole header line (%d bytes and no line end): the run that wrote it ended "
                                "before its first line end" % len(data))
    return fields, data[end:]


# ---- the columns ----

_TIME_TEXT = re.compile(r"(\d{4})-(\d{1,2})-(\d{1,2})(?: (\d{2})(\d{2})(\d{2}))?")
_EPOCH = datetime.datetime(1970, 1, 1)


def _time_value(text):
    """A time field as nanoseconds since 1970, None when it is no date (Y-M-D) nor date and time
    (Y-M-D HHMMSS)."""
    m = _TIME_TEXT.fullmatch(text)
    if m is None:
        return None
    try:
        moment = datetime.datetime(*(int(g) for g in m.groups() if g is not None))
    except ValueError:
        return None
    return (moment - _EPOCH) // datetime.timedelta(microseconds=1) * 1000


class _Texts:
    """One text column's categories across blocks: each distinct field decoded once, numbered in the order
    first seen; fields that decode alike share a number."""

    def __init__(self):
        self.number_of_field, self.number_of_text, self.texts = {}, {}, []

    def number(self, text):
        number = self.number_of_text.setdefault(text, len(self.texts))
        if number == len(self.texts):
            self.texts.append(text)
        return number

    def numbers(self, fields):
        """The numbers of a block's distinct fields (latin-1 text of their bytes)."""
        out = np.empty(len(fields), np.int64)
        for k, field in enumerate(fields):
            number = self.number_of_field.get(field)
            if number is None:
                number = self.number_of_field[field] = self.number(decode_cp936(field.encode("latin-1")))
            out[k] = number
        return out


class _Growing:
    """A column filled block by block, grown in place (realloc moves pages, it copies nothing in general);
    category numbers in 16 bits until a number needs more."""

    def __init__(self, dtype, capacity):
        self.values, self.rows = np.empty(capacity, dtype), 0

    def append(self, values):
        end = self.rows + len(values)
        if end > len(self.values):
            self.values.resize(max(end, len(self.values) + len(self.values) // 8), refcheck=False)
        if self.values.dtype == np.int16 and values.max(initial=0) > np.iinfo(np.int16).max:
            self.values = self.values.astype(np.int32)
        self.values[self.rows:end] = values
        self.rows = end

    def take(self):
        self.values.resize(self.rows, refcheck=False)
        return self.values


class _Reader:
    """The parser's blocks turned into the frame's columns."""

    def __init__(self, path, english, fields):
        self.path, self.english, self.fields = path, english, fields
        self.texts = {column: _Texts() for column in (NAME, MARKET, CODE, FULL_CODE)}
        self.times = {}                 # time text -> nanoseconds since 1970
        self.rows = 0

    def columns(self):
        values = self.fields[LEAD:]
        if self.english:
            values = [v.replace(FULL_WIDTH_COMMA, ",") for v in values]
            return [ENGLISH[TIME], ENGLISH[NAME], ENGLISH[MARKET], ENGLISH[CODE], FULL_CODE] + values
        return [TIME, NAME, MARKET, CODE, FULL_CODE] + values

    def convert(self, block):
        """One parsed block as arrays: time (datetime64[ns]), the numbers of name, market, code and full
        code, then the values (float64)."""
        time = block["c0"].array
        times = np.empty(len(time.categories), np.int64)
        for k, text in enumerate(time.categories):
            value = self.times.get(text)
            if value is None:
                value = _time_value(text)
                if value is None:
                    row = self.rows + 1 + int(np.argmax(time.codes == k))
                    raise FormatError(self.path, "row %d: the time %r is no date (Y-M-D) nor date and time "
                                                 "(Y-M-D HHMMSS)" % (row, decode_cp936(text.encode("latin-1"))))
                self.times[text] = value
            times[k] = value
        out = [times[time.codes].view("datetime64[ns]")]
        for column, key in ((NAME, "c1"), (MARKET, "c2"), (CODE, "c3")):
            c = block[key].array
            out.append(self.texts[column].numbers(c.categories)[c.codes])
        out.append(self._full_codes(out[2], out[3]))
        out += [block["c%d" % k].to_numpy(np.float64) for k in range(LEAD, len(self.fields))]
        self.rows += len(block)
        return out

    def _full_codes(self, market, code):
        import pandas as pd
        pairs, unique = pd.factorize(market << 32 | code)
        markets, codes = self.texts[MARKET].texts, self.texts[CODE].texts
        number = np.array([self.texts[FULL_CODE].number(markets[p >> 32] + codes[p & 0xFFFFFFFF])
                           for p in unique.tolist()], np.int64)
        return number[pairs]

    def frame(self, arrays, start):
        """A DataFrame of converted arrays; categories as known so far (a number keeps its meaning in
        every later chunk of the same file)."""
        import pandas as pd
        names = self.columns()
        data = {0: arrays[0]}
        for k, column in enumerate((NAME, MARKET, CODE, FULL_CODE), 1):
            data[k] = pd.Categorical.from_codes(arrays[k], categories=pd.Index(self.texts[column].texts, dtype=object))
        for k in range(5, len(names)):
            data[k] = arrays[k]
        frame = pd.DataFrame(data, index=pd.RangeIndex(start, start + len(arrays[0])), copy=False)
        frame.columns = names
        return frame


def _parser(path, source, fields, step):
    import pandas as pd
    names = ["c%d" % k for k in range(len(fields))]
    values = names[LEAD:]
    return pd.read_csv(source, sep=SEPARATOR, quotechar=QUOTE, header=None, names=names, index_col=False,
                       engine="c", chunksize=step, skip_blank_lines=False,
                       dtype=dict({c: "category" for c in names[:LEAD]}, **{c: np.float64 for c in values}),
                       keep_default_na=False, na_values={c: ["nan", "-nan"] for c in values})


def _blocks(path, parser, records, fields):
    """The parser's blocks; a refused file as the FormatError naming its faulty row; the warning for a cut
    last record once the blocks before it are read."""
    import pandas as pd
    try:
        yield from parser
    except (pd.errors.ParserError, ValueError) as e:
        if isinstance(e, FormatError):
            raise
        raise _find_fault(path, fields, e) from None
    finally:
        parser.close()
    if records.cut:
        warnings.warn("%s: the last record is cut (%d bytes after the last line end): read up to there"
                      % (path, records.cut), CutFileWarning, stacklevel=3)


def read_export(path, english=False, chunksize=None):
    """An export file as a pandas DataFrame: time (datetimes, daily and intraday rows), name, market,
    code, full_code, then the value columns. Columns by the file's names, or with english=True time,
    name, market, code and the value names with ASCII commas (MACD(12,26,9) for the file's
    MACD(12，26，9)). name, market, code and full_code (market and code together, the base data file's
    code: SHHQ600000) are categorical, their texts as the file has them (000001 keeps its zeros); every
    value column is float64. Code page 936 is decoded as Windows decodes it.

    chunksize=N yields frames of N rows instead, reading the file as they are taken (for a file larger
    than memory); their categories grow as the file goes, a number meaning the same text in every chunk.

    A last record without its line end (a run that failed or was stopped) is left out with a
    CutFileWarning; a file that is no export raises FormatError."""
    path = os.fspath(path)
    if chunksize is not None:
        if isinstance(chunksize, bool) or not isinstance(chunksize, (int, np.integer)) or chunksize < 1:
            raise ValueError("chunksize: a number of rows (1 or more), not %r" % (chunksize,))
        return _chunks(path, english, int(chunksize))
    with builtins.open(path, "rb") as handle:
        fields, rest = _header(path, handle)
        reader = _Reader(path, english, fields)
        records = _Records(path, handle, len(fields), rest)
        size = os.fstat(handle.fileno()).st_size
        columns = None
        for block in _blocks(path, _parser(path, records, fields, ROWS_PER_STEP), records, len(fields)):
            if not len(block):
                continue
            arrays = reader.convert(block)
            if columns is None:  # as many rows as the file holds at the first block's bytes per row
                capacity = int(size / records.bytes_per_row * 1.02) + len(block)
                columns = [_Growing(a.dtype if k > 4 or k == 0 else np.int16, capacity) for k, a in enumerate(arrays)]
            for column, a in zip(columns, arrays):
                column.append(a)
    if columns is None:
        return reader.frame(_empty(len(fields)), 0)
    return reader.frame([c.take() for c in columns], 0)


def _empty(fields):
    return [np.empty(0, "datetime64[ns]")] + [np.empty(0, np.int16)] * 4 + [np.empty(0, np.float64)] * (fields - LEAD)


def _chunks(path, english, chunksize):
    with builtins.open(path, "rb") as handle:
        fields, rest = _header(path, handle)
        reader = _Reader(path, english, fields)
        records = _Records(path, handle, len(fields), rest)
        start = 0
        for block in _blocks(path, _parser(path, records, fields, chunksize), records, len(fields)):
            if not len(block):
                continue
            frame = reader.frame(reader.convert(block), start)
            start += len(frame)
            yield frame
        if start == 0:
            yield reader.frame(_empty(len(fields)), 0)
