"""pandas forms of the items: the long frame, one security's frame, and a dates x codes panel.

Every column is allocated once at its final size and filled a chunk of items at a time, and the
DataFrame takes the arrays as they are (copy=False keeps pandas from gathering them into blocks), so
a whole market costs the frame and one chunk; the long frame's reordering by date costs one column
more while it runs.

pandas is imported where a frame is made: the base data reader imports this module and needs no pandas
for its other reads."""
import numpy as np

from ybdbase.export import ENGLISH, FULL_CODE
from ybdbase.format import FIELDS, NO_FORWARD_RETURN, NO_VALUE, TIME

NAT = np.datetime64("NaT", "ns")


def _fields(fields):
    fields = list(FIELDS if fields is None else [fields] if isinstance(fields, str) else fields)
    unknown = [f for f in fields if f not in FIELDS]
    if unknown:
        raise KeyError("no such field: %s (the fields: %s)" % (", ".join(unknown), ", ".join(FIELDS)))
    return fields


def _source(part, field):
    """The file's values of one field in a chunk of item records."""
    if field in ("close", "forward_return"):
        return part[field]
    name, k = field.rsplit("_", 1)
    return part[name][:, int(k) - 1]


class _Column:
    """One output column: its array(s) at full size and how a chunk's raw values go in."""

    def __init__(self, field, rows, percent, raw):
        self.field, self.percent, self.raw = field, percent, raw
        self.is_change = field not in ("close", "forward_return")
        if not self.is_change:
            self.values = np.empty(rows, np.float32)
        elif raw:
            self.values = np.empty(rows, np.int32)
        elif percent:
            self.values = np.empty(rows, np.float64)
        else:  # pandas' nullable Int32: the file's units, the marker as <NA> (its mask made at the end)
            self.values = np.empty(rows, np.int32)

    def fill(self, at, source):
        end = at + len(source)
        if not self.is_change:
            self.values[at:end] = source
            if self.field == "forward_return" and not self.raw:
                self.values[at:end][source == np.float32(NO_FORWARD_RETURN)] = np.nan
        elif self.raw:
            self.values[at:end] = source
        elif self.percent:
            out = self.values[at:end]
            np.divide(source, 100.0, out=out)
            out[source == NO_VALUE] = np.nan
        else:
            self.values[at:end] = source

    def array(self, rows):
        import pandas as pd
        if self.is_change and not self.raw and not self.percent:
            values = self.values[:rows]
            return pd.arrays.IntegerArray(values, values == NO_VALUE)
        return self.values[:rows]

    def reorder(self, order):
        """The rows put in order, one array at a time, so the old one goes before the next is made."""
        self.values = self.values[order]


def _read(f, heads, fields, start, end, percent, raw, keys):
    """(heads, dates, field columns, row count) of the chosen heads' items within the dates; with keys,
    the heads and the dates as calendar positions (-1 outside it), else no heads and datetimes."""
    date_range = f.date_range(start, end) if start is not None or end is not None else None
    upper = int(f._counts[heads].sum()) if heads is not None else f.item_total
    columns = [_Column(field, upper, percent, raw) for field in fields]
    calendar = f.calendar.astype("datetime64[ns]")
    date = np.empty(upper, np.int32 if keys else "datetime64[ns]")
    head = np.empty(upper if keys else 0, np.int32)
    rows = 0
    for owner, _, part in f.chunks(heads, date_range):
        m = len(part)
        di = part["date_index"]
        inside = (di >= 0) & (di < len(calendar))
        if keys:
            date[rows:rows + m] = np.where(inside, di, -1)
            head[rows:rows + m] = owner
        else:
            date[rows:rows + m] = calendar[np.where(inside, di, 0)] if len(calendar) else NAT
            if not inside.all():
                date[rows:rows + m][~inside] = NAT
        for c in columns:
            c.fill(rows, _source(part, c.field))
        rows += m
    return head[:rows], date[:rows], columns, rows


def _code_categories(f):
    """Per head its code's number among the file's distinct codes, and those codes in first-seen order."""
    texts = f.text_codes()
    number, categories = {}, []
    of_head = np.empty(len(texts), np.int32)
    for i, t in enumerate(texts):
        if t not in number:
            number[t] = len(categories)
            categories.append(t)
        of_head[i] = number[t]
    return of_head, categories


def _by_date(date_index, days):
    """The order that sorts rows by date and keeps the order within a date (rows outside the calendar,
    -1, last); None when they are in that order already."""
    key = date_index.astype(np.uint16 if days < 0xFFFF else np.uint32)  # -1 becomes the largest; 16 bits sort
    if len(key) < 2 or bool((key[1:] >= key[:-1]).all()):                # by radix, in one pass
        return None
    return np.argsort(key, kind="stable")


def _index(f, date_index, code_number, codes):
    """The (date, code) MultiIndex from calendar positions and code numbers, the calendar as its dates."""
    import pandas as pd
    calendar = pd.DatetimeIndex(f.calendar.astype("datetime64[ns]"))
    if calendar.is_unique and not calendar.hasnans:
        return pd.MultiIndex(levels=[calendar, pd.Index(codes)], codes=[date_index, code_number],
                             names=["date", "code"], verify_integrity=False)
    dates = np.where(date_index >= 0, calendar.to_numpy()[np.maximum(date_index, 0)] if len(calendar) else NAT, NAT)
    return pd.MultiIndex.from_arrays([dates, pd.Categorical.from_codes(code_number, categories=codes)],
                                     names=["date", "code"])


def long_frame(f, heads, fields, start, end, percent, raw):
    import pandas as pd
    fields = _fields(fields)
    head, date_index, columns, rows = _read(f, heads, fields, start, end, percent, raw, keys=True)
    order = _by_date(date_index, len(f.day_numbers))
    if order is not None:
        head, date_index = head[order], date_index[order]
        for c in columns:
            c.reorder(order)
        del order
    of_head, categories = _code_categories(f)
    index = _index(f, date_index, of_head[head], categories)
    data = {"head": head, "index_flag": f.raw_heads["index_flag"][head].astype(np.int32, copy=False)}
    data.update(zip(fields, [c.array(rows) for c in columns]))
    return pd.DataFrame(data, index=index, copy=False)


def security_frame(f, i, fields, start, end, percent, raw):
    import pandas as pd
    fields = _fields(fields)
    _, date, columns, rows = _read(f, [i], fields, start, end, percent, raw, keys=False)
    return pd.DataFrame(dict(zip(fields, [c.array(rows) for c in columns])), index=pd.DatetimeIndex(date, name="date"),
                        copy=False)


def panel(f, field, codes, start, end, percent, raw):
    import pandas as pd
    (field,) = _fields([field])
    if codes is None:
        _, categories = _code_categories(f)
        codes = categories
    else:
        codes = [codes] if isinstance(codes, str) else list(codes)
    heads = np.array([f.head_index(c) for c in codes], dtype=np.int64)
    lo, hi = f.date_range(start, end)
    is_change = field not in ("close", "forward_return")
    out = np.full((hi - lo, len(codes)), np.nan, np.float64 if is_change else np.float32)
    column_of = np.full(len(f), -1, np.int64)
    column_of[heads] = np.arange(len(heads))
    order = np.unique(heads)
    for owner, _, part in f.chunks(order, (lo, hi)):
        source = _source(part, field)
        out[part["date_index"] - lo, column_of[owner]] = source
        if raw:
            continue
        marker = source == (NO_VALUE if is_change else np.float32(NO_FORWARD_RETURN))
        if marker.any():
            out[part["date_index"][marker] - lo, column_of[owner[marker]]] = np.nan
    if is_change and percent and not raw:
        out /= 100.0
    index = pd.DatetimeIndex(f.calendar[lo:hi].astype("datetime64[ns]"), name="date")
    return pd.DataFrame(out, index=index, columns=pd.Index(codes, name="code"), copy=False)


def join(export, base, how="inner"):
    """ybdbase.join: an export frame's rows beside the base data's of the same security and day."""
    import pandas as pd
    if how not in ("inner", "left"):
        raise ValueError('how: "inner" or "left", not %r' % (how,))
    time = TIME if TIME in export.columns else ENGLISH[TIME]
    if time not in export.columns or FULL_CODE not in export.columns:
        raise ValueError("export: a frame of read_export is wanted (with %s and %s)" % (time, FULL_CODE))
    if list(base.index.names) != ["date", "code"]:
        raise ValueError("base: a frame of BaseDataFile.to_frame() is wanted (indexed by date and code)")
    if not base.index.is_unique:
        raise ValueError("base: each security once on each date is wanted (to_frame() without repeated_heads)")
    dates, codes = base.index.levels
    day = dates.get_indexer(pd.DatetimeIndex(export[time]).normalize())
    full = export[FULL_CODE]
    if isinstance(full.dtype, pd.CategoricalDtype):  # each category looked up once; -1 (missing) stays -1
        code = np.append(pd.Index(codes).get_indexer(full.cat.categories), -1)[full.cat.codes.to_numpy()]
    else:
        code = pd.Index(codes).get_indexer(full.astype(object))
    width = np.int64(len(codes) + 1)
    keys = np.where((day >= 0) & (code >= 0), day * width + code, -1)
    base_keys = base.index.codes[0].astype(np.int64) * width + base.index.codes[1]
    position = pd.Index(base_keys).get_indexer(keys)
    position[keys < 0] = -1
    right = base.reset_index(drop=True)
    right.columns = [c + "_base" if c in export.columns else c for c in right.columns]
    if how == "inner":
        found = position >= 0
        left, right = export[found], right.take(position[found])
    else:
        left, right = export, right.reindex(position)
    right.index = left.index
    return pd.concat([left, right], axis=1, copy=False)
