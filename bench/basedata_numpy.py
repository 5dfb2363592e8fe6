"""The base data items of GOODS x BARS synthetic daily bars, computed with numpy one security at a
time (as the writer does) and written with tofile: the comparison figure (a) of run_basedata.sh.

usage: basedata_numpy.py GOODS BARS OUT_FILE   -> prints "items N bytes B seconds S" (compute + write)"""
import sys
import time

import numpy as np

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
    rng = np.random.default_rng(7)
    walks = []
    for _ in range(goods):  # prepared before the clock starts, as the host's --preload does
        close = (10.0 * np.exp(np.cumsum(rng.normal(0, 0.02, bars)))).astype(np.float32)
        open_ = (close * (1 + rng.normal(0, 0.005, bars))).astype(np.float32)
        high = np.maximum(open_, close) * np.float32(1.01)
        walks.append((open_, high.astype(np.float32), close))
    start = time.perf_counter()
    heads = np.zeros(goods, dtype=HEAD)
    heads["szCode"] = [b"SHHQ%06d" % i for i in range(goods)]
    calendar = np.arange(20040101, 20040101 + bars, dtype="<u4")  # one date per bar, as the benchmark
    total = 0
    with open(out, "wb") as f:
        np.array([b"BDBY"], dtype="S4").tofile(f)
        np.array([bars, goods], dtype="<i4").tofile(f)
        heads.tofile(f)
        calendar.tofile(f)
        for i, (open_, high, close) in enumerate(walks):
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
    size = 12 + 29 * goods + 4 * bars + 60 * total
    print("items %d bytes %d seconds %.3f" % (total, size, seconds))


if __name__ == "__main__":
    main()
