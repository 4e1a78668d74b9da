"""What the tests read back from the FLT files that volume-import writes, and
the values that ITK gives colour pixels, shared by the Python tests."""

import numpy


def read_flt(data):
    """The sizes and the float values of a big-endian FLT file."""
    dimensions = int(numpy.frombuffer(data[:4], dtype=">u4")[0])
    header = numpy.frombuffer(data[: 4 * (dimensions + 3)], dtype=">u4")
    return list(header[1 : dimensions + 1]), numpy.frombuffer(data[4 * (dimensions + 3) :], dtype=">f4")


def luminance(rgb):
    """What ITK makes of RGB values in a float image, in its order of operations."""
    r, g, b = (rgb[..., k].astype("f4").astype("f8") for k in range(3))
    return ((2125.0 * r + 7154.0 * g + 721.0 * b) / 10000.0).astype("f4")
