"""What volume-import does, with numpy and nibabel: an image (.nii through
nibabel, .nrrd with raw data read directly) to a big-endian FLT file.

Usage: numpy_import.py IMAGE FLT_FILE
"""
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


def main(image, flt):
    if image.endswith(".nrrd"):
        volume = read_nrrd(image)
    else:
        volume = numpy.asarray(nibabel.load(image).dataobj, dtype=numpy.float32)
    nx, ny, nz = volume.shape
    with open(flt, "wb") as f:
        numpy.array([3, nx, ny, nz, 4, nx * ny * nz], dtype=">u4").tofile(f)
        volume.T.astype(">f4").tofile(f)


if __name__ == "__main__":
    main(*sys.argv[1:3])
