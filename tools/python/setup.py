"""The version comes from res/version.h, the one place that sets it (see pyproject.toml for the rest);
the wheel carries it as ybdbase/_version.py, which ybdbase.__version__ reads."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py


def version():
    here = os.path.dirname(os.path.abspath(__file__))
    header = os.path.join(here, "..", "..", "res", "version.h")
    if os.path.exists(header):
        with open(header) as f:
            return re.search(r'#define QEL_VERSION_TEXT "([^"]+)"', f.read()).group(1)
    with open(os.path.join(here, "PKG-INFO")) as f:  # an sdist, made where the header was
        return re.search(r"^Version: (.+)$", f.read(), re.M).group(1)


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        with open(os.path.join(self.build_lib, "ybdbase", "_version.py"), "w") as f:
            f.write('VERSION = "%s"\n' % version())


setup(version=version(), cmdclass={"build_py": BuildWithVersion})
