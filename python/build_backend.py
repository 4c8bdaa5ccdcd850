"""setuptools' own build backend, asking for CMake and Ninja from the package
index only where the machine lacks them: Debian's cmake is no Python
distribution, and a build without isolation must find what it asks for."""
import re
import shutil
import subprocess

from setuptools import build_meta
from setuptools.build_meta import *  # noqa: F401,F403  (every hook but those below, as they are)

CMAKE_NEEDED = (3, 25)  # CMakeLists.txt's cmake_minimum_required


def _tools_missing():
    cmake = shutil.which("cmake")
    version = ()
    if cmake:
        words = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
        found = re.search(r"(\d+)\.(\d+)", words)
        version = tuple(int(n) for n in found.groups()) if found else ()
    wanted = [] if version >= CMAKE_NEEDED else ["cmake>=%d.%d" % CMAKE_NEEDED]
    return wanted + ([] if shutil.which("ninja") else ["ninja"])


def get_requires_for_build_wheel(config_settings=None):
    return build_meta.get_requires_for_build_wheel(config_settings) + _tools_missing()


def get_requires_for_build_editable(config_settings=None):
    return build_meta.get_requires_for_build_editable(config_settings) + _tools_missing()
