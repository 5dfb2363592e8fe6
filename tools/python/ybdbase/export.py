"""Command 1's export files (.csv and .txt alike) read into a typed pandas DataFrame."""
import builtins
import codecs
import csv
import io
import os
import warnings

import numpy as np

TIME, NAME, MARKET, CODE = "时间", "股票的名称", "股票市场", "代码"
ENGLISH = {TIME: "time", NAME: "name", MARKET: "market", CODE: "code"}
EURO_BYTE = 0x80                # a single byte in code page 936, undefined in Python's "gbk"


class CutFileWarning(UserWarning):
    """The export file's last line has no line end: the run that wrote it failed or was stopped."""


def _cp936_euro(error):
    # 0x80 is never a lead byte, so where "gbk" fails on it, it stands alone: the euro sign.
    if isinstance(error, UnicodeDecodeError) and error.object[error.start] == EURO_BYTE:
        return "\u20ac", error.start + 1
    raise error


codecs.register_error("ybdbase-cp936", _cp936_euro)


def decode_cp936(data):
    """Bytes of Windows code page 936 as text: GBK plus the euro sign at 0x80."""
    return data.decode("gbk", errors="ybdbase-cp936")


def _whole_lines(path, data):
    end = data.rfind(b"\n") + 1
    if end < len(data):
        lines = data.count(b"\n")
        warnings.warn("%s: the last line is cut (%d bytes after the last line end): read up to line %d"
                      % (path, len(data) - end, lines), CutFileWarning, stacklevel=3)
    return data[:end]


def read_export(path, english=False):
    """An export file as a DataFrame: the columns by their names in the file (english=True: time, name,
    market and code for the first four), the time column as datetimes (daily and intraday rows), the
    name, market and code as text (000001 keeps its zeros), every value column float64. A last line
    without its line end is left out with a CutFileWarning."""
    import pandas as pd
    path = os.fspath(path)
    with builtins.open(path, "rb") as f:
        text = decode_cp936(_whole_lines(path, f.read()))
    if not text:
        raise ValueError("%s: no whole header line" % path)
    header = next(csv.reader(io.StringIO(text[:text.index("\n") + 1])))
    if header[:4] != [TIME, NAME, MARKET, CODE]:
        raise ValueError("%s: not an export file: its header starts %s" % (path, ",".join(header[:4])))
    values = header[4:]
    frame = pd.read_csv(io.StringIO(text), dtype=dict({c: str for c in header[:4]}, **{c: np.float64 for c in values}),
                        keep_default_na=False, na_values={c: ["nan", "-nan"] for c in values})
    times = frame[TIME]
    intraday = len(times) > 0 and " " in times.iloc[0]
    frame[TIME] = pd.to_datetime(times, format="%Y-%m-%d %H%M%S" if intraday else "%Y-%m-%d")
    return frame.rename(columns=ENGLISH) if english else frame
