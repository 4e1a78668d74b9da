"""NIfTI files of scaled integers made by nibabel, and the values that
nibabel reads from an image, for the tests of volume-import.

  nibabel_values.py scaled FILE DTYPE SLOPE INTER [FILE DTYPE SLOPE INTER ...]
      writes a 2 x 3 x 4 image of DTYPE integers (int16, uint8) with
      scl_slope and scl_inter: a single file for FILE.nii, a pair for
      FILE.img (FILE.hdr beside it)
  nibabel_values.py values IMAGE OUT [IMAGE OUT ...]
      writes the values of IMAGE, scaled as nibabel scales them, to OUT
      as little-endian 32-bit floats, x fastest, volume after volume

Several files at once, since starting Python and nibabel takes longer
than the rest.
"""
import sys

import nibabel
import numpy


def scaled(path, dtype, slope, inter):
    stored = {"int16": numpy.arange(24) * 37 - 400, "uint8": numpy.arange(24) * 10 + 7}[dtype]
    data = stored.astype(dtype).reshape((2, 3, 4), order="F")
    kind = nibabel.Nifti1Pair if path.endswith(".img") else nibabel.Nifti1Image
    image = kind(data, numpy.eye(4))
    image.header.set_slope_inter(float(slope), float(inter))
    nibabel.save(image, path)


def values(path, out):
    data = numpy.asarray(nibabel.load(path).dataobj, dtype=numpy.float64)
    data.astype("<f4").flatten(order="F").tofile(out)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    function, count = {"scaled": (scaled, 4), "values": (values, 2)}[command]
    for first in range(0, len(arguments), count):
        function(*arguments[first:first + count])
