"""Readers for the plug-in's files: the base data file "ybdbase.dat" (numpy; pandas for frames) and
command 1's export files (pandas). The README's "Reading the base data file" shows them at work.

    f = ybdbase.open(r"d:\\tarvene\\ybdbase.dat")
    f.check()                           # raises ybdbase.FormatError on a broken file
    df = f.to_frame()                   # (date, code) -> fields, each security once, markers missing
    ex = ybdbase.read_export(path)      # an export file, typed; chunksize=N for frames of N rows
    ybdbase.join(ex, df)                # the export's rows beside the base data's
    ybdbase.format.RAW_ITEM             # both files' layouts, named once (ybdbase.format)

As a program, with the Python that has numpy: python -m ybdbase info|dump FILE, as the native reader."""
import builtins
import os
import re

from ybdbase import format, frames  # noqa: A004,F401 - ybdbase.format: both files' layouts, named once
from ybdbase.basedata import BaseDataFile, open
from ybdbase.export import CutFileWarning, decode_cp936, read_export
from ybdbase.format import CHANGE_FIELDS, FIELDS, NO_FORWARD_RETURN, NO_VALUE, RAW_HEAD, RAW_ITEM, FormatError


def _source_version():
    """The version in the source tree: the one header that sets the product's version."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "res", "version.h")
    try:
        with builtins.open(header) as f:
            return re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)
    except (OSError, AttributeError):
        return "0+unknown"


def join(export, base, how="inner"):
    """An export frame's rows beside the base data's rows of the same security and day.

    export is a frame of read_export (either naming), base one of BaseDataFile.to_frame() (indexed by
    date and code, each security once). A row matches on its full_code (SHHQ600000, the base data's
    code) and the day of its time, so an intraday bar takes its day's row. how="inner" keeps the rows
    both files hold, how="left" every export row (missing values where the base data has none). The
    result has the export's index and columns, then the base data's (suffix "_base" on a name the
    export has too).

    The base data's close is float32 and the export's CLOSE that float32 written with six decimals:
    compare them as np.float32(joined["CLOSE"]) == joined["close"]."""
    return frames.join(export, base, how)


try:
    from ybdbase._version import VERSION as __version__  # written into the wheel by setup.py
except ImportError:
    __version__ = _source_version()
__all__ = ["open", "BaseDataFile", "FormatError", "NO_VALUE", "NO_FORWARD_RETURN", "FIELDS", "CHANGE_FIELDS",
           "RAW_HEAD", "RAW_ITEM", "read_export", "CutFileWarning", "decode_cp936", "join", "__version__"]
