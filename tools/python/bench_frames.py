"""Time and size of the pandas forms on a base data file, one form per run so that /usr/bin/time -v
gives each its own peak:

    /usr/bin/time -v python3 tools/python/bench_frames.py FILE to_frame|to_frame_percent|panel|frame|info

The 3,000 x 5,000 file: python3 bench/basedata_numpy.py 3000 5000 FILE (or command 2 on
bench/basedata_market.py's market)."""
import io
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ybdbase  # noqa: E402
from ybdbase import cli  # noqa: E402


def main(path, form):
    t = time.perf_counter()
    with ybdbase.open(path) as f:
        if form in ("to_frame", "to_frame_percent"):
            df = f.to_frame(percent=form == "to_frame_percent")
            print("frame bytes %d, rows %d" % (df.memory_usage(deep=False).sum(), len(df)))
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
