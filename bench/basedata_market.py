"""Writes a market folder of GOODS securities x BARS daily bars for the base data benchmark:
"SHHQ000001" (the benchmark, also the second board's member) and GOODS - 1 members of the first
board, prices in cents on weekdays from 2005 on. The host reads a folder like this whole at start-up,
so a run with --preload times the plug-in and not the making of bars. basedata_numpy.py makes the
same bars in memory through walks().

usage: basedata_market.py GOODS BARS DIR"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import qeltest  # noqa: E402

BENCHMARK = "SHHQ000001"


def weekdays(count):
    return qeltest.weekdays(20050103, count)


def codes(goods):
    return [BENCHMARK] + ["SHHQ%06d" % (600000 + k) for k in range(goods - 1)]


def walks(goods, bars):
    """(code, open, high, low, close, volume) per security, prices as integer cents."""
    rng = np.random.default_rng(7)
    for code in codes(goods):
        close = np.maximum(1, np.round(1000 * np.exp(np.cumsum(rng.normal(0, 0.02, bars))))).astype(np.int64)
        open_ = np.maximum(1, np.round(close * (1 + rng.normal(0, 0.005, bars)))).astype(np.int64)
        high = np.maximum(open_, close) + rng.integers(0, 20, bars)
        low = np.maximum(1, np.minimum(open_, close) - rng.integers(0, 20, bars))
        volume = rng.integers(1000, 5000000, bars)
        yield code, open_, high, low, close, volume


def cents(v):
    return ["%d.%02d" % divmod(int(c), 100) for c in v]


def main():
    goods, bars, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    os.makedirs(os.path.join(folder, "day"), exist_ok=True)
    listed = codes(goods)
    with open(os.path.join(folder, "goods.csv"), "w") as f:
        f.write("full_code,name,is_index\n")
        f.writelines("%s,S%s,%d\n" % (c, c[4:], 1 if c == BENCHMARK else 0) for c in listed)
    with open(os.path.join(folder, "boards.csv"), "w") as f:
        f.write("board,full_code\n")
        f.writelines("内地股市\\沪深A股,%s\n" % c for c in listed[1:])
        f.write("内地股市\\新行业板块指数,%s\n" % BENCHMARK)
    dates = weekdays(bars)
    for code, open_, high, low, close, volume in walks(goods, bars):
        o, h, l, c = cents(open_), cents(high), cents(low), cents(close)
        rows = ["%d,%s,%s,%s,%s,%d,%d.00\n" % (dates[i], o[i], h[i], l[i], c[i], volume[i], volume[i] * 10)
                for i in range(bars)]
        with open(os.path.join(folder, "day", code + ".csv"), "w") as f:
            f.write("date,open,high,low,close,volume,amount\n")
            f.writelines(rows)
    with open(os.path.join(folder, ".complete"), "w") as f:
        f.write("%d %d\n" % (goods, bars))


if __name__ == "__main__":
    main()
