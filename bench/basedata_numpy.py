"""The base data file of the benchmark market (basedata_market.py: the same bars, made in memory),
computed with numpy one security at a time (as the writer does) and written with tofile: the
comparison figure (a) of run_basedata.sh, and a second opinion on the writer's bytes.

usage: basedata_numpy.py GOODS BARS OUT_FILE   -> prints "items N bytes B seconds S" (compute + write)"""
import sys
import time

import numpy as np

import basedata_market

ITEM = np.dtype([("nDateIndex", "<i4"), ("fClose", "<f4"), ("fForwardReturn", "<f4"),
                 ("nChange", "<i4", 6), ("nMaxChange", "<i4", 6)])
HEAD = np.dtype([("szCode", "S21"), ("nIndexFlag", "<i4"), ("nItemCount", "<i4")])
NO_VALUE = np.int32(-2147483648)
assert ITEM.itemsize == 60 and HEAD.itemsize == 29


def changes(close):
    n = len(close)
    out = np.full((n, 6), NO_VALUE, dtype=np.int32)
    for l in range(1, 7):
        if n <= l:
            break
        with np.errstate(all="ignore"):
            q = close[l:] / close[:-l] - np.float32(1)             # single precision
            v = np.trunc(q.astype(np.float64) * 10000.0 + 0.5)   # double precision
        ok = np.isfinite(v) & (v >= -2147483648.0) & (v <= 2147483647.0)
        out[l:, l - 1] = np.where(ok, v, -2147483648.0).astype(np.int32)
    return out


def forward_returns(open_, high, close):
    n = len(close)
    ret = np.full(n, np.float32(-200.0), dtype=np.float32)
    m = n - 2                       # bars j with j + 2 < n
    if m <= 0:
        return ret
    buy = open_[1:m + 1]
    top = high[1:m + 1].copy()
    limit = buy * np.float32(1.02)
    sold = np.zeros(m, dtype=bool)
    sell = np.zeros(m, dtype=np.float32)
    j = np.arange(m)
    for off in range(2, 8):
        exists = j + off < n
        idx = np.minimum(j + off, n - 1)
        c = close[idx]
        if off == 7:
            now = exists & ~sold
        else:
            h = high[idx]
            top = np.where(exists & (h > top), h, top)
            with np.errstate(invalid="ignore"):
                now = exists & ~sold & (top >= limit) & (top.astype(np.float64) * 0.2 > c.astype(np.float64))
        sell = np.where(now, c, sell)
        sold |= now
    with np.errstate(all="ignore"):
        ret[:m] = np.where(sold, sell * np.float32(100) / buy - np.float32(100), np.float32(-200.0))
    return ret


def main():
    goods, bars, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    listed = basedata_market.codes(goods) + [basedata_market.BENCHMARK]  # both boards, as the writer lists them
    series = {}
    for code, open_, high, _, close, _ in basedata_market.walks(goods, bars):
        # A price the host reads as "9.69" is the double nearest 969 / 100, handed out as float32.
        series[code] = tuple((v / 100).astype(np.float32) for v in (open_, high, close))
    start = time.perf_counter()  # the bars are held before the clock starts, as with the host's --preload
    heads = np.zeros(len(listed), dtype=HEAD)
    heads["szCode"] = [c.encode() for c in listed]
    heads["nIndexFlag"] = [1 if c == basedata_market.BENCHMARK else 0 for c in listed]
    calendar = np.array(basedata_market.weekdays(bars), dtype="<u4")  # every bar dates from 2005 on
    total = 0
    with open(out, "wb") as f:
        np.array([b"BDBY"], dtype="S4").tofile(f)
        np.array([len(calendar), len(listed)], dtype="<i4").tofile(f)
        heads.tofile(f)
        calendar.tofile(f)
        for i, code in enumerate(listed):
            open_, high, close = series[code]
            items = np.zeros(bars, dtype=ITEM)
            items["nDateIndex"] = np.arange(bars, dtype=np.int32)
            items["fClose"] = close
            ch = changes(close)
            items["nChange"] = ch
            items["nMaxChange"] = np.maximum.accumulate(ch, axis=1)
            items["fForwardReturn"] = forward_returns(open_, high, close)
            items.tofile(f)
            heads["nItemCount"][i] = bars
            total += bars
        f.seek(12)
        heads.tofile(f)
    seconds = time.perf_counter() - start
    size = 12 + 29 * len(listed) + 4 * len(calendar) + 60 * total
    print("items %d bytes %d seconds %.3f" % (total, size, seconds))


if __name__ == "__main__":
    main()
