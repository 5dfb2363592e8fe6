"""The days a caller names for start and end: every form a person writes, one meaning, or a ValueError."""
import datetime
import re

import numpy as np

FORMS = "a date, a datetime, a pandas Timestamp, 'YYYY-MM-DD', or YYYYMMDD as an int or a string"
_ISO = re.compile(r"(\d{4})-(\d{2})-(\d{2})")
_NUMBER = re.compile(r"(\d{4})(\d{2})(\d{2})")


def day(value, what):
    """value as a datetime64[D], None as None. A datetime counts as its day; what names the argument in the
    error (start, end)."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        raise ValueError("%s: %r is no date; give %s" % (what, value, FORMS))
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            raise ValueError("%s: NaT is no date; give %s" % (what, FORMS))
        return value.astype("datetime64[D]")
    if isinstance(value, datetime.date):  # datetime and pandas Timestamp too
        if getattr(value, "tzinfo", None) is not None:
            value = value.replace(tzinfo=None)
        if value != value:  # pandas NaT is a datetime that equals nothing
            raise ValueError("%s: NaT is no date; give %s" % (what, FORMS))
        return np.datetime64(datetime.date(value.year, value.month, value.day), "D")
    if isinstance(value, (int, np.integer)):
        text, m = str(int(value)), _NUMBER.fullmatch(str(int(value)))
    elif isinstance(value, str):
        text = value.strip()
        m = _ISO.fullmatch(text) or _NUMBER.fullmatch(text)
    else:
        raise ValueError("%s: %r (%s) is no date; give %s" % (what, value, type(value).__name__, FORMS))
    if m is None:
        raise ValueError("%s: %r is no date; give %s" % (what, value, FORMS))
    try:
        return np.datetime64(datetime.date(*(int(g) for g in m.groups())), "D")
    except ValueError:
        raise ValueError("%s: %r is no day of the calendar (%s read as year %s, month %s, day %s)"
                         % (what, value, text, *m.groups())) from None
