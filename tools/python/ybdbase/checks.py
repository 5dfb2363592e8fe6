"""The format's invariants, checked as `ybdbase info` checks them and named with its texts.

Each check runs over whole arrays (heads, dates, a chunk of items); only the violations that are
shown are turned into text, so a file of a million heads or a damaged file of millions of items
costs array passes, not a Python loop per record."""
import numpy as np

from ybdbase.format import CODE_ENCODING, CODE_WIDTH, FIRST_DATE, ITEM_SIZE, truncated

SHOWN = 50                      # violations named; all are counted


def _first(mask, shown):
    return np.flatnonzero(mask)[:shown]


def _head_checks(f, shown, head_name):
    raw = f.raw_heads["code"]
    zero = raw == 0
    length = np.where(zero.any(axis=1), zero.argmax(axis=1), CODE_WIDTH)
    after = np.count_nonzero(raw, axis=1) != length   # a nonzero byte behind the terminator
    flag = f.raw_heads["index_flag"]
    count = f.raw_heads["item_count"]
    checks = [  # (sub-position, mask, text of head i)
        (0, length == CODE_WIDTH, lambda i: ": code has no terminator within %d bytes" % CODE_WIDTH),
        (0, length == 0, lambda i: ": empty code"),
        (1, (length < CODE_WIDTH) & after, lambda i: ": bytes after the code's terminator are not zero"),
        (2, (flag != 0) & (flag != 1), lambda i: ": index flag %d is neither 0 nor 1" % flag[i]),
        (3, count < 0, lambda i: ": negative item count %d" % count[i]),
    ]
    found, total = [], 0
    for sub, mask, text in checks:
        total += int(np.count_nonzero(mask))
        found += [((0, int(i), sub), head_name(int(i)) + text(i)) for i in _first(mask, shown)]
    return total, found


def _date_checks(f, shown):
    d = f.day_numbers.astype(np.int64)
    below = d < FIRST_DATE
    rise = np.zeros(len(d), bool)
    rise[1:] = d[1:] <= d[:-1]
    found = [((1, int(k), 0), "date %d: %d is below %d" % (k, d[k], FIRST_DATE)) for k in _first(below, shown)]
    found += [((1, int(k), 1), "date %d: %d does not rise after %d" % (k, d[k], d[k - 1])) for k in _first(rise, shown)]
    return int(below.sum() + rise.sum()), found


def _size_check(f):
    follow = f.size - f.items_offset
    expected = ITEM_SIZE * f.item_total
    if follow < expected:
        return truncated(f.expected_size, f.size)
    if follow > expected and f.item_total == 0:
        return "items: every item count is 0 but %d bytes follow the calendar (an unfinished file)" % follow
    if follow > expected:
        return "items: the item counts add up to %d items (%d bytes) but %d bytes follow the calendar" % (
            f.item_total, expected, follow)
    return None


def _item_checks(f, shown, head_name, handle):
    dates = len(f.day_numbers)
    seen = [0, 0, 0]
    found = []
    previous_last = 0
    for numbers, head, index, part in f.whole_items(handle):
        di = part["date_index"]
        previous = np.concatenate(([previous_last], di[:-1]))
        previous_last = di[-1]
        largest = np.maximum.accumulate(part["change"], axis=1)
        wrong = part["max_change"] != largest
        masks = ((di < 0) | (di >= dates), (index > 0) & (di <= previous), wrong.any(axis=1))
        for sub, mask in enumerate(masks):
            for k in _first(mask, max(0, shown - seen[sub])):
                where = "%s item %d" % (head_name(int(head[k])), index[k])
                if sub == 0:
                    text = "%s: date index %d outside 0..%d" % (where, di[k], dates - 1)
                elif sub == 1:
                    text = "%s: date index %d does not rise after %d" % (where, di[k], previous[k])
                else:
                    j = int(np.argmax(wrong[k]))
                    text = "%s: nMaxChange[%d] is %d, the largest of nChange[0..%d] is %d" % (
                        where, j, part["max_change"][k][j], j, largest[k][j])
                found.append(((3, int(numbers[k]), sub), text))
            seen[sub] += int(np.count_nonzero(mask))
    return sum(seen), found


def violations(f, shown=SHOWN, code_text=None, handle=None):
    """(count, the first `shown` texts in file order); the items read through handle when given."""
    code_text = code_text or (lambda c: c.decode(CODE_ENCODING, "replace"))

    def head_name(i):
        return "head %d (%s)" % (i, code_text(f.codes[i]))

    total, found = _head_checks(f, shown, head_name)
    n, more = _date_checks(f, shown)
    total, found = total + n, found + more
    size_text = _size_check(f)
    if size_text:
        total += 1
        found.append(((2, 0, 0), size_text))
    n, more = _item_checks(f, shown, head_name, handle)
    total, found = total + n, found + more
    found.sort(key=lambda item: item[0])
    return total, [text for _, text in found[:shown]]
