"""The layouts of the plug-in's two files as the readers need them, named once: the base data file
"ybdbase.dat" (basedata/ybdbase_format.h in the product) and command 1's export (export/export_format.h).
tools/python/tests/test_ybdbase.py holds every name here to the C++ headers' values."""
import numpy as np


class FormatError(ValueError):
    """The file is no base data file or no export, is cut short, breaks an invariant of the format, or
    changed while open."""

    def __init__(self, path, reason):
        super().__init__("%s: %s" % (path, reason))
        self.path, self.reason = path, reason


def truncated(expected, found):
    """The reason of a file shorter than its counts make it."""
    return "truncated: %d bytes expected, %d found" % (expected, found)


# ---- the base data file ----

MAGIC = b"BDBY"
FIRST_DATE = 20040101           # the calendar's days start here (YYYYMMDD)
CODE_WIDTH = 21                 # bytes of a head's code field: a code and its terminating zero
CODE_ENCODING = "gbk"           # the host's ANSI code page, of the codes and of the export's texts
NO_VALUE = -2147483648          # a change with no earlier close (or against a close of 0)
NO_FORWARD_RETURN = -200.0      # the trade could not close before the series ended
CHANGE_SPAN = 6                 # changes over the last one to six bars

HEADER = np.dtype([("magic", "S4"), ("date_count", "<i4"), ("goods_count", "<i4")])
RAW_HEAD = np.dtype([("code", "u1", (CODE_WIDTH,)), ("index_flag", "<i4"), ("item_count", "<i4")])
DATE = np.dtype("<u4")          # one day of the calendar, YYYYMMDD
RAW_ITEM = np.dtype([("date_index", "<i4"), ("close", "<f4"), ("forward_return", "<f4"),
                     ("change", "<i4", (CHANGE_SPAN,)), ("max_change", "<i4", (CHANGE_SPAN,))])
HEADER_SIZE, HEAD_SIZE, DATE_SIZE, ITEM_SIZE = HEADER.itemsize, RAW_HEAD.itemsize, DATE.itemsize, RAW_ITEM.itemsize

CHANGE_FIELDS = ["%s_%d" % (f, k) for f in ("change", "max_change") for k in range(1, CHANGE_SPAN + 1)]
FIELDS = ["close", "forward_return"] + CHANGE_FIELDS


def items_offset(goods, dates):
    """Where the items begin: after the header, the heads and the calendar."""
    return HEADER_SIZE + HEAD_SIZE * goods + DATE_SIZE * dates


def file_size(goods, dates, items):
    """The size of a whole file of these counts."""
    return items_offset(goods, dates) + ITEM_SIZE * items


# ---- the export file ----

TIME, NAME, MARKET, CODE = "时间", "股票的名称", "股票市场", "代码"
EXPORT_FIELDS = (TIME, NAME, MARKET, CODE)  # the header's first fields; one per data-type entry follows
SEPARATOR = ","
EXPORT_HEADER = SEPARATOR.join(EXPORT_FIELDS)  # text; the file holds it in CODE_ENCODING
LINE_END = "\r\n"
FULL_WIDTH_COMMA = "，"         # an ASCII comma inside an entry's header field, so the entry stays one column
QUOTE = '"'                     # a field holding any of QUOTED_WHEN_HOLDING is quoted, each quote doubled
QUOTED_WHEN_HOLDING = ',"\r\n'
