"""What volume-import does, with numpy and nibabel: an image (.nii or a
NIfTI pair through nibabel, .nrrd with raw data read directly), or a
numbered series of them, to a big-endian FLT file; a 4D image or a series
gives a 4D file.

Usage: numpy_import.py IMAGE FLT_FILE
"""
import os
import sys

import nibabel
import numpy


def read_nrrd(path):
    with open(path, "rb") as f:
        fields = {}
        for line in iter(f.readline, b"\n"):
            key, _, value = line.decode().partition(": ")
            fields[key] = value.strip()
        sizes = [int(s) for s in fields["sizes"].split()]
        order = ">" if fields.get("endian") == "big" else "<"
        data = numpy.fromfile(f, dtype=order + "f4", count=int(numpy.prod(sizes)))
    return data.reshape(sizes[::-1]).T


def read_image(path):
    if path.endswith(".nrrd"):
        return read_nrrd(path)
    if path.endswith(".hdr") and not os.path.exists(path[:-4] + ".img"):
        # A pair whose .img alone was gzipped: nibabel looks for an .img
        # beside an .hdr, so it is given the two files.
        files = {"header": nibabel.FileHolder(path), "image": nibabel.FileHolder(path[:-4] + ".img.gz")}
        return numpy.asarray(nibabel.Nifti1Pair.from_file_map(files).dataobj, dtype=numpy.float32)
    return numpy.asarray(nibabel.load(path).dataobj, dtype=numpy.float32)


def read_series(image):
    """The image itself, or the samples image000, image001, ... stacked along a 4th axis."""
    if os.path.exists(image):
        return read_image(image)
    stem, dot, suffix = image.rpartition(".")
    volumes = []
    while os.path.exists("%s%03d.%s" % (stem, len(volumes), suffix)):
        volumes.append(read_image("%s%03d.%s" % (stem, len(volumes), suffix)))
    return numpy.stack(volumes, axis=-1)


def main(image, flt):
    data = read_series(image)
    sizes = list(data.shape)
    with open(flt, "wb") as f:
        numpy.array([len(sizes)] + sizes + [4, data.size], dtype=">u4").tofile(f)
        data.T.astype(">f4").tofile(f)


if __name__ == "__main__":
    main(*sys.argv[1:3])
