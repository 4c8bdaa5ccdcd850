"""The module's extension, built by the project's CMake: setuptools asks for
rgb2ycbcr._rgb2ycbcr, and CMake builds that one target and nothing else."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version CMakeLists.txt gives the project, so that the two agree."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(rgb2ycbcr VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DRGB2YCBCR_BUILD_TESTS=OFF", "-DRGB2YCBCR_BUILD_BENCHMARK=OFF", "-DRGB2YCBCR_BUILD_FUZZERS=OFF",
            "-DRGB2YCBCR_PYTHON_REQUIRED=ON",
        ]
        try:  # pybind11 from a package index; Debian's pybind11-dev is found by CMake itself
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "rgb2ycbcr_python", "--parallel", jobs], check=True)
        built = next((build / "python" / "rgb2ycbcr").glob("_rgb2ycbcr*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("rgb2ycbcr._rgb2ycbcr")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
