"""What volume-export does, with numpy and nibabel: an FLT file to one 3D
image per sample (.nii and .nii.gz through nibabel, .nrrd written directly).

Usage: numpy_export.py FLT_FILE OUTPUT_NAME
"""
import sys

import nibabel
import numpy


def read_flt(path):
    with open(path, "rb") as f:
        first = f.read(4)
    order = ">" if int.from_bytes(first, "big") <= 100 else "<"
    dimensions = int(numpy.frombuffer(first, dtype=order + "u4")[0])
    header = numpy.fromfile(path, dtype=order + "u4", count=dimensions + 3)
    sizes = [int(s) for s in header[1 : dimensions + 1]]
    samples = sizes[3] if dimensions == 4 else 1
    nx, ny, nz = sizes[:3]
    data = numpy.fromfile(path, dtype=order + "f4", count=nx * ny * nz * samples, offset=4 * (dimensions + 3))
    return data.reshape(samples, nz, ny, nx)


def save(volume, name):
    if name.endswith(".nrrd"):
        nz, ny, nx = volume.shape
        with open(name, "wb") as f:
            f.write(b"NRRD0004\ntype: float\ndimension: 3\nsizes: %d %d %d\nendian: little\nencoding: raw\n\n" % (nx, ny, nz))
            volume.astype("<f4").tofile(f)
    else:
        nibabel.save(nibabel.Nifti1Image(volume.T, numpy.eye(4)), name)


def sample_name(output, t):
    """The number before the last '.', or before the inner suffix of a .gz name."""
    compressed = output.endswith(".gz")
    stem, dot, suffix = (output[:-3] if compressed else output).rpartition(".")
    return "%s%03d.%s%s" % (stem, t, suffix, ".gz" if compressed else "")


def main(flt, output):
    volumes = read_flt(flt)
    for t, volume in enumerate(volumes):
        save(volume, output if len(volumes) == 1 else sample_name(output, t))


if __name__ == "__main__":
    main(*sys.argv[1:3])
