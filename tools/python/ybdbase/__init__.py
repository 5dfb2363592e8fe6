"""Readers for the plug-in's files: the base data file "ybdbase.dat" (numpy; pandas for frames) and
command 1's export files (pandas). The README's "Reading the base data file" shows them at work.

    with ybdbase.open(r"d:\\tarvene\\ybdbase.dat") as f:
        f.check()                       # raises ybdbase.FormatError on a broken file
        df = f.to_frame()               # one row per item, markers as missing
    ybdbase.read_export(path)           # an export file, typed

As a program, with the Python that has numpy: python -m ybdbase info|dump FILE, as the native reader."""
from ybdbase.basedata import (CHANGE_FIELDS, FIELDS, NO_FORWARD_RETURN, NO_VALUE, RAW_HEAD, RAW_ITEM, BaseDataFile,
                              FormatError, open)
from ybdbase.export import CutFileWarning, decode_cp936, read_export

__all__ = ["open", "BaseDataFile", "FormatError", "NO_VALUE", "NO_FORWARD_RETURN", "FIELDS", "CHANGE_FIELDS",
           "RAW_HEAD", "RAW_ITEM", "read_export", "CutFileWarning", "decode_cp936"]
