"""Builds qfx._native and the effect module with the tree's CMake build, and ships the module,
its string libraries and the stereo depth library inside the package, where the extension looks
first. Needs a checkout of the whole tree (this folder's parent) and its build dependencies
(tools/setup.sh); nothing is downloaded."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
# The module, the string libraries it opens beside itself and the library the stereo particles
# consult there.
SHIPPED = ["libqfxdsp.so", "libqfxdsp_ENU.DLL", "libqfxdsp_DEU.DLL", "Dimorph.dll"]
TARGETS = ["qfx_python", "qfxdsp", "qfxdsp_ENU", "qfxdsp_DEU", "qfx_stereo_sample"]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "hostkit" / "CMakeLists.txt").is_file():
            sys.exit(f"qfx: build from a checkout of the qfx-dsp tree; {ROOT} is not one")
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DQFX_BUILD_TESTS=OFF", "-DQFX_BUILD_BENCH=OFF",
                     f"-DQFX_PYTHON={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", str(os.cpu_count() or 1),
                        "--target", *TARGETS], check=True)
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        built = sorted((build / "python" / "qfx").glob("_native*.so"))
        if not built:
            sys.exit("qfx: the build made no qfx/_native extension (is python3-pybind11 installed?)")
        shutil.copy2(built[0], target)
        for name in SHIPPED:
            shutil.copy2(build / name, target.parent / name)


setup(ext_modules=[Extension("qfx._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
