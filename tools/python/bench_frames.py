"""Time and size of the pandas forms on a base data file or an export file, one form per run so that
/usr/bin/time -v gives each its own peak:

    /usr/bin/time -v python3 tools/python/bench_frames.py FILE to_frame|to_frame_percent|panel|frame|info
    /usr/bin/time -v python3 tools/python/bench_frames.py EXPORT read_export|read_export_chunks|read_csv

The 3,000 x 5,000 base data file: python3 bench/basedata_numpy.py 3000 5000 FILE (or command 2 on
bench/basedata_market.py's market); the export of as many bars: command 1 on a generated market (a folder
holding generate.txt "11,3000,5000,0,0", docs/market.md), daily, both boards, CLOSE,MA(5),MACD(12,26,9).
read_csv is pandas.read_csv(encoding="gbk") with the types read_export gives (categories, to_datetime)."""
import io
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ybdbase  # noqa: E402
from ybdbase import cli  # noqa: E402

CHUNK_ROWS = 1000000


def export_forms(path, form):
    import pandas as pd
    if form == "read_export":
        df = ybdbase.read_export(path)
        print("frame bytes %d, rows %d" % (df.memory_usage(deep=True).sum(), len(df)))
    elif form == "read_export_chunks":
        rows = largest = 0
        for part in ybdbase.read_export(path, chunksize=CHUNK_ROWS):
            rows += len(part)
            largest = max(largest, int(part.memory_usage(deep=True).sum()))
        print("chunks of %d rows: largest %d bytes, rows %d" % (CHUNK_ROWS, largest, rows))
    elif form == "read_csv":
        names = next(ybdbase.read_export(path, chunksize=1)).columns  # the file's names
        text = [c for c in names[1:4]]
        df = pd.read_csv(path, encoding="gbk", dtype={c: "category" for c in text})
        df[names[0]] = pd.to_datetime(df[names[0]], format="%Y-%m-%d")
        print("frame bytes %d, rows %d" % (df.memory_usage(deep=True).sum(), len(df)))


def main(path, form):
    t = time.perf_counter()
    if form in ("read_export", "read_export_chunks", "read_csv"):
        export_forms(path, form)
        print("seconds %.2f" % (time.perf_counter() - t))
        return
    with ybdbase.open(path) as f:
        if form in ("to_frame", "to_frame_percent"):
            df = f.to_frame(percent=form == "to_frame_percent")
            print("frame bytes %d, rows %d" % (df.memory_usage(deep=True).sum(), len(df)))
            print("mean change_1 %.6f forward_return %.6f" % (df.change_1.mean(), df.forward_return.mean()))
        elif form == "panel":
            p = f.panel("close")
            print("panel bytes %d, shape %s" % (p.memory_usage().sum(), p.shape))
        elif form == "frame":
            fr = f.frame(f.heads["code"][len(f) // 2])
            print("frame rows %d" % len(fr))
        elif form == "info":
            sink = io.BytesIO()
            print("violations %d, %d bytes of text" % (cli.info(f, path, sink), sink.tell()))
    print("seconds %.2f" % (time.perf_counter() - t))


if __name__ == "__main__":
    main(*sys.argv[1:])
