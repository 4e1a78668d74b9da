"""What the tests of the Python module flt share: the tools of the build
(FLT_BUILD_DIR, which CTest sets with PYTHONPATH to the build's module),
FLT files written byte by byte, and the tools run for their texts."""

import os
import pathlib
import subprocess

import numpy
import pytest

BUILD = pathlib.Path(os.environ.get("FLT_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))


def tool(name):
    return str(BUILD / name)


def run_tool(*words):
    """Status, standard output and standard error of a tool of the build
    (POSIX's statuses, so that 0 is success)."""
    done = subprocess.run([tool(words[0]), "--posix-exit"] + [str(w) for w in words[1:]],
                          capture_output=True, text=True, env=dict(os.environ, ITK_AUTOLOAD_PATH=""))
    return done.returncode, done.stdout, done.stderr


def flt_bytes(values, big_endian=True):
    """An FLT file of the array (x, y, z[, samples]), written by hand as the
    format says, not by the library under test."""
    order = ">" if big_endian else "<"
    sizes = list(values.shape)
    header = numpy.array([len(sizes)] + sizes + [4, int(numpy.prod(sizes))], dtype=order + "u4")
    return header.tobytes() + numpy.asarray(values, dtype=order + "f4").tobytes(order="F")


def write_flt(path, values, big_endian=True):
    path.write_bytes(flt_bytes(values, big_endian))
    return path


def special_values(shape, seed=1):
    """Values of every kind: ordinary ones, NaN, infinities, a subnormal,
    negative zero, the largest float."""
    values = numpy.random.default_rng(seed).normal(size=shape).astype(numpy.float32)
    flat = values.reshape(-1, order="F")
    flat[:7] = [numpy.nan, numpy.inf, -numpy.inf, 1e-45, -0.0, numpy.finfo(numpy.float32).max, 1.0]
    return flat.reshape(shape, order="F")


def bits(values):
    return numpy.asarray(values).astype("=f4").view(numpy.uint32)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path
