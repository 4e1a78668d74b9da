"""NIfTI files of scaled integers made by nibabel, and the values that
nibabel reads from an image, for the tests of volume-import.

  nibabel_values.py scaled FILE DTYPE SLOPE INTER [FILE DTYPE SLOPE INTER ...]
      writes a 2 x 3 x 4 image of DTYPE integers (int16, uint8) with
      scl_slope and scl_inter: a single file for FILE.nii, a pair for
      FILE.img (FILE.hdr beside it)
  nibabel_values.py vectors FILE [FILE ...]
      writes a 2 x 3 x 4 field of float vectors of 3 components saved as
      scaled int16, as nibabel saves it (intent "vector")
  nibabel_values.py spm FILE SLOPE INTER [FILE SLOPE INTER ...]
      writes an SPM Analyze pair (FILE.img, FILE.hdr) of 2 x 3 x 4 int16
      with funused1 = SLOPE and funused2 = INTER; for a SLOPE of 0, with
      glmin and glmax its least and greatest values and cal_min, cal_max
      -1 and 1 (SPM2's other scale)
  nibabel_values.py values IMAGE OUT [IMAGE OUT ...]
      writes the values of IMAGE, scaled as nibabel scales them, to OUT
      as little-endian 32-bit floats, x fastest, volume after volume,
      the fifth axis slowest; of complex values the real parts, then the
      imaginary ones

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


def vectors(path):
    field = numpy.linspace(-31.5, 40.25, 72).reshape((2, 3, 4, 1, 3), order="F")
    image = nibabel.Nifti1Image(field, numpy.eye(4))
    image.header.set_intent("vector")
    image.set_data_dtype(numpy.int16)
    nibabel.save(image, path)


def spm(path, slope, inter):
    data = (numpy.arange(24) * 37 + 2818).astype("int16").reshape((2, 3, 4), order="F")
    image = nibabel.Spm2AnalyzeImage(data, numpy.eye(4))
    image.header["scl_slope"] = float(slope)
    image.header["scl_inter"] = float(inter)
    if float(slope) == 0:
        image.header["glmin"], image.header["glmax"] = data.min(), data.max()
        image.header["cal_min"], image.header["cal_max"] = -1, 1
    nibabel.save(image, path)


def values(path, out):
    data = numpy.asarray(nibabel.load(path).dataobj)
    parts = [data.real, data.imag] if numpy.iscomplexobj(data) else [data]
    numpy.concatenate([numpy.asarray(part, dtype=numpy.float64).astype("<f4").flatten(order="F")
                       for part in parts]).tofile(out)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    function, count = {"scaled": (scaled, 4), "vectors": (vectors, 1), "spm": (spm, 3),
                       "values": (values, 2)}[command]
    for first in range(0, len(arguments), count):
        function(*arguments[first:first + count])
