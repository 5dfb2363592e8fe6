"""The export benchmark's pandas side: the export file's table in a DataFrame (float32 values),
written with DataFrame.to_csv(float_format="%.6f"); only the write is timed.
    export_pandas.py IN.csv OUT.csv   ->   "rows R values V seconds S same yes|no" """
import sys
import time

import numpy as np
import pandas as pd


def main(src, dst):
    head = pd.read_csv(src, encoding="gbk", nrows=0)
    columns = list(head.columns)
    dtypes = {c: str for c in columns[:4]}
    dtypes.update({c: np.float32 for c in columns[4:]})
    df = pd.read_csv(src, encoding="gbk", dtype=dtypes, keep_default_na=False)
    start = time.perf_counter()
    df.to_csv(dst, index=False, float_format="%.6f", encoding="gbk", lineterminator="\r\n")
    seconds = time.perf_counter() - start
    with open(src, "rb") as a, open(dst, "rb") as b:
        same = a.read() == b.read()
    print("rows %d values %d seconds %.3f same %s" % (len(df), len(df) * (len(columns) - 4), seconds,
                                                      "yes" if same else "no"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
