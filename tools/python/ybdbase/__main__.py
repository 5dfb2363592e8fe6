"""python -m ybdbase info FILE | dump FILE [--code CODE]"""
import sys

from ybdbase.cli import main

sys.exit(main(sys.argv))
