"""flt.open and flt.save against the tools and nibabel: values bit for bit
in both byte orders, the refusals in the tools' words, the file mapped
without a copy, and files replaced all or nothing."""

import os
import subprocess
import sys
import textwrap

import nibabel
import numpy
import pytest

import flt
from conftest import bits, flt_bytes, run_tool, special_values, write_flt

SHAPES = [(3, 4, 5), (3, 4, 2, 6)]


@pytest.mark.parametrize("shape", SHAPES, ids=["3d", "4d"])
@pytest.mark.parametrize("big_endian", [True, False], ids=["big", "little"])
def test_open_gives_the_values_that_volume_export_writes(in_tmp, shape, big_endian):
    values = special_values(shape)
    write_flt(in_tmp / "v.flt", values, big_endian)
    assert run_tool("volume-export", "-q", "--4d", "v.flt", "v.nii")[0] == 0
    exported = numpy.asarray(nibabel.load("v.nii").dataobj)

    opened = flt.open("v.flt")

    assert opened.shape == shape == exported.shape
    assert opened.dtype == numpy.dtype(">f4" if big_endian else "<f4")
    assert numpy.array_equal(bits(opened), bits(exported))
    assert numpy.array_equal(bits(opened), bits(values))
    assert flt.header("v.flt") == flt.Header(shape, big_endian, big_endian)


def test_the_array_is_the_file_read_only_and_outlives_its_name(in_tmp):
    write_flt(in_tmp / "v.flt", special_values((3, 4, 5)))
    opened = flt.open("v.flt")
    assert not opened.flags.writeable and not opened.flags.owndata
    with pytest.raises(ValueError):
        opened[0, 0, 0] = 1
    # The tools replace a file by renaming a new one over it: the mapping
    # keeps the old values.
    os.unlink("v.flt")
    assert numpy.array_equal(bits(opened), bits(special_values((3, 4, 5))))


def test_a_byte_order_word_against_the_header_is_obeyed_with_the_tools_warning(in_tmp):
    values = numpy.arange(24, dtype=numpy.float32).reshape((2, 3, 4))
    write_flt(in_tmp / "v.flt", values, big_endian=True)
    _, _, tool_warning = run_tool("volume-export", "v.flt", "v.nii", "l")
    with pytest.warns(flt.FltWarning) as caught:
        opened = flt.open("v.flt", "l")
    assert str(caught[0].message) == tool_warning.rstrip("\n")
    assert opened.dtype == numpy.dtype("<f4")
    assert numpy.array_equal(opened, values.astype(">f4").view("<f4"))


def refused_files(folder):
    """Files that the tools refuse, by what is wrong with them."""
    good = flt_bytes(numpy.zeros((4, 4, 4, 2), dtype=numpy.float32))
    (folder / "truncated.flt").write_bytes(good[:-5])
    (folder / "cut-in-header.flt").write_bytes(good[:10])
    lying = bytearray(good)
    lying[4:8] = (400).to_bytes(4, "big")  # promises a hundred times more data than it holds
    (folder / "lying.flt").write_bytes(bytes(lying))
    (folder / "seven-dimensions.flt").write_bytes((7).to_bytes(4, "big") + good[4:])
    doubles = bytearray(good)
    doubles[20:24] = (8).to_bytes(4, "big")
    (folder / "doubles.flt").write_bytes(bytes(doubles))
    beyond = numpy.array([3, 65536, 65536, 1, 4, 0], dtype=">u4").tobytes()
    (folder / "beyond-limits.flt").write_bytes(beyond)
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((4, 4, 4), numpy.float32), numpy.eye(4)), str(folder / "foreign.nii"))
    (folder / "folder.flt").mkdir()
    return ["truncated.flt", "cut-in-header.flt", "lying.flt", "seven-dimensions.flt", "doubles.flt",
            "beyond-limits.flt", "foreign.nii", "folder.flt", "missing.flt"]


def test_refusals_are_the_tools_texts(in_tmp):
    for name in refused_files(in_tmp):
        status, _, tool_text = run_tool("volume-export", "-q", "--4d", name, "out.nii")
        assert status == 1 and tool_text, name
        for call in (flt.open, flt.header, flt.like):
            with pytest.raises(flt.FltError) as refused:
                call(name)
            assert str(refused.value) == tool_text.rstrip("\n"), name
    assert not (in_tmp / "out.nii").exists()


def test_a_pipe_which_the_tool_reads_as_a_stream_cannot_be_mapped(in_tmp):
    os.mkfifo("pipe.flt")
    with pytest.raises(flt.FltError) as refused:
        flt.open("pipe.flt")
    assert str(refused.value) == "cannot map pipe.flt: it is not a regular file"


ZERO_COPY_PROBE = textwrap.dedent("""
    import resource, sys
    import flt
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    before = peak()
    values = flt.open(sys.argv[1])
    total = float(values[:, :, :, 0].sum()) + float(values[-1, -1, -1, -1])
    print(values.nbytes, peak() - before, total)
""")


def test_opening_a_500_mb_file_takes_no_copy(in_tmp):
    # A sparse file: 500 MB of zeros that take no disk, read from the page
    # cache; the test reads one sample (4 MB) and the last value.
    shape = (128, 128, 64, 125)
    with open("big.flt", "wb") as big:
        big.write(numpy.array([4, *shape, 4, int(numpy.prod(shape))], dtype=">u4").tobytes())
        big.truncate(28 + 4 * int(numpy.prod(shape)))
    done = subprocess.run([sys.executable, "-c", ZERO_COPY_PROBE, "big.flt"], capture_output=True, text=True,
                          check=True)
    nbytes, grown, total = done.stdout.split()
    assert int(nbytes) == 524288000 and float(total) == 0.0
    assert int(grown) <= 10 * 2**20, done.stdout


@pytest.mark.parametrize("byte_order,word", [("big", ""), ("little", "l"), ("l", "l"), ("b", "")])
def test_save_writes_the_file_that_volume_import_writes(in_tmp, byte_order, word):
    values = special_values((3, 4, 2, 5))
    nibabel.save(nibabel.Nifti1Image(values, numpy.eye(4)), "v.nii")
    assert run_tool("volume-import", "-q", "--no-grad", "v.nii", "imported.flt", *([word] if word else []))[0] == 0

    flt.save("saved.flt", values, byte_order)

    assert open("saved.flt", "rb").read() == open("imported.flt", "rb").read()
    assert numpy.array_equal(bits(flt.open("saved.flt")), bits(values))


@pytest.mark.parametrize("dtype", ["int32", "int16", "uint8", "float64"])
def test_save_converts_other_dtypes_as_volume_import_does(in_tmp, dtype):
    rng = numpy.random.default_rng(3)
    if dtype == "float64":
        values = rng.normal(scale=1e30, size=(4, 3, 2))
    else:
        info = numpy.iinfo(dtype)
        values = rng.integers(info.min, info.max, size=(4, 3, 2), endpoint=True).astype(dtype)
        values.flat[:2] = [info.min, info.max]
    image = nibabel.Nifti1Image(values, numpy.eye(4))
    image.header.set_data_dtype(dtype)
    image.header.set_slope_inter(1, 0)
    nibabel.save(image, "v.nii")
    assert run_tool("volume-import", "-q", "--no-grad", "v.nii", "imported.flt")[0] == 0

    flt.save("saved.flt", values)

    assert open("saved.flt", "rb").read() == open("imported.flt", "rb").read()


def test_save_takes_any_layout_and_byte_order_of_float32(in_tmp):
    values = special_values((5, 4, 3))
    for given in (values, numpy.ascontiguousarray(values), values.astype(">f4"), values[::-1][::-1]):
        flt.save("v.flt", given)
        assert open("v.flt", "rb").read() == flt_bytes(values)


@pytest.mark.parametrize("given,written", [
    (numpy.array([0.1, -2.5e38, 1e-50, numpy.nan, -numpy.inf]), numpy.array([0.1, -2.5e38, 0.0, numpy.nan, -numpy.inf],
                                                                           dtype=numpy.float32)),
    (numpy.array([1, 2**24 + 1, -(2**31)], dtype=numpy.int32), numpy.array([1, 2**24, -(2**31)], numpy.float32)),
    (numpy.array([0, 65535], dtype=numpy.uint16), numpy.array([0, 65535], numpy.float32)),
    (numpy.array([True, False]), numpy.array([1, 0], numpy.float32)),
    (numpy.array([1.5, 65504], dtype=numpy.float16), numpy.array([1.5, 65504], numpy.float32)),
], ids=["float64", "int32", "uint16", "bool", "float16"])
def test_save_converts_other_dtypes_to_float32(in_tmp, given, written):
    flt.save("v.flt", given.reshape((-1, 1, 1)))
    assert numpy.array_equal(bits(flt.open("v.flt")[:, 0, 0]), bits(written))


@pytest.mark.parametrize("values,text", [
    (numpy.array([1.0, 1e39, numpy.inf]).reshape((3, 1, 1)),
     "cannot save the array as v.flt: it holds 1e+39, beyond the range of 32-bit floats"),
    (numpy.zeros((2, 2, 2), dtype=numpy.complex64),
     "cannot save an array of dtype complex64 as v.flt: an FLT file holds 32-bit floats"),
    (numpy.zeros((4, 4), dtype=numpy.float32),
     "cannot save an array of shape (4, 4) as v.flt: an FLT file holds 3 axes (x, y, z) or 4 (x, y, z, samples)"),
    (numpy.broadcast_to(numpy.float32(0), (1024, 1024, 1024)),
     "cannot save an array of shape (1024, 1024, 1024) as v.flt: it is beyond the limits of an FLT file (fewer than "
     "4294967296 voxels along each axis, fewer than 1073741824 voxels per volume, fewer than 4294967296 values in "
     "all)"),
], ids=["beyond-float32", "complex", "2d", "beyond-limits"])
def test_save_refuses_what_an_flt_file_cannot_hold_and_keeps_the_old_file(in_tmp, values, text):
    flt.save("v.flt", numpy.ones((2, 2, 2)))
    with pytest.raises(flt.FltError) as refused:
        flt.save("v.flt", values)
    assert str(refused.value) == text
    assert open("v.flt", "rb").read() == flt_bytes(numpy.ones((2, 2, 2)))


SAVE_UNDER_LIMIT = textwrap.dedent("""
    import resource, sys
    import numpy, flt
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
    try:
        flt.save("v.flt", numpy.zeros((4, 4, 4)))
    except flt.FltError as refused:
        print(refused)
""")


def test_save_refuses_a_byte_order_that_is_none(in_tmp):
    with pytest.raises(flt.FltError) as refused:
        flt.save("v.flt", numpy.ones((2, 2, 2)), "native")
    assert str(refused.value) == "cannot save v.flt in the byte order 'native': it is 'big' or 'little'"
    assert not os.path.exists("v.flt")


def test_save_under_a_file_size_limit_keeps_the_old_file(in_tmp):
    flt.save("v.flt", numpy.ones((2, 2, 2)))
    before = open("v.flt", "rb").read()
    done = subprocess.run([sys.executable, "-c", SAVE_UNDER_LIMIT], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "Unable to write file v.flt: File too large"
    assert open("v.flt", "rb").read() == before
    assert os.listdir(in_tmp) == ["v.flt"]


def test_save_into_a_missing_folder_says_why(in_tmp):
    with pytest.raises(flt.FltError) as refused:
        flt.save("nowhere/v.flt", numpy.ones((2, 2, 2)))
    assert str(refused.value) == ("Cannot write nowhere/v.flt: No such file or directory\n"
                                  "Unable to open file nowhere/v.flt")
