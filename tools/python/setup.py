"""The version comes from res/version.h, the one place that sets it (see pyproject.toml for the rest)."""
import os
import re

from setuptools import setup


def version():
    here = os.path.dirname(os.path.abspath(__file__))
    header = os.path.join(here, "..", "..", "res", "version.h")
    if os.path.exists(header):
        with open(header) as f:
            return re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)
    with open(os.path.join(here, "PKG-INFO")) as f:  # an sdist, made where the header was
        return re.search(r"^Version: (.+)$", f.read(), re.M).group(1)


setup(version=version())
