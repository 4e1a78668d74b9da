"""Runs every shell block of the README that is marked as runnable, as
written, one after the other in one temporary folder, with the tools of
the build on the PATH and the files that the blocks name made from the
bundled example, so that the README cannot drift away from what the tools
do:

- a block opened with "```sh runnable" runs under bash -e -o pipefail and
  must succeed;
- a block opened with "```sh runnable default-status" holds one call of a
  tool per line, run on its own, which must end with status 1, the tools'
  success without --posix-exit;
- a block opened with "```sh runnable itk-plugin" runs as a runnable block
  with ITK_AUTOLOAD_PATH naming the folder of the build's ITK plugin, as
  the package's profile script sets it; it is skipped for a build whose
  plugin cannot be loaded into other programs (PLUGIN_FOLDER "none", under
  the sanitizers).

The blocks name the examples where the package installs them,
/usr/share/doc/flt-volume-tools/examples; they run with the project's
examples/ folder in that place.

Usage: readme_commands.py README BUILD_FOLDER EXAMPLE_FLT PLUGIN_FOLDER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import nibabel
import numpy

INSTALLED_EXAMPLES = "/usr/share/doc/flt-volume-tools/examples"


def runnable_blocks(readme):
    """(kind, text) of every runnable block: kind is "", "default-status" or "itk-plugin"."""
    with open(readme) as f:
        text = f.read()
    return re.findall(r"^```sh runnable ?(default-status|itk-plugin)?\n(.*?)^```$", text, flags=re.S | re.M)


def commands(block, kind):
    """The commands of a block with their expected status."""
    if kind != "default-status":
        return [(block, 0)]
    lines = [line.split(" #")[0].strip() for line in block.splitlines()]
    return [(line, 1) for line in lines if line and not line.startswith("#")]


def read_flt(path):
    with open(path, "rb") as f:
        data = f.read()
    order = ">" if int.from_bytes(data[:4], "big") <= 100 else "<"
    dimensions = int(numpy.frombuffer(data[:4], dtype=order + "u4")[0])
    header = numpy.frombuffer(data[: 4 * (dimensions + 3)], dtype=order + "u4")
    values = numpy.frombuffer(data[4 * (dimensions + 3):], dtype=order + "f4")
    return [int(s) for s in header[1: dimensions + 1]], values


def write_flt(path, sizes, values, header_order=">", data_order=">"):
    with open(path, "wb") as f:
        numpy.array([len(sizes)] + sizes + [4, int(numpy.prod(sizes))], dtype=header_order + "u4").tofile(f)
        values.astype(data_order + "f4").tofile(f)


def make_files(folder, example):
    """The files that the README's examples start from."""
    sizes, values = read_flt(example)
    nx, ny, nz, nt = sizes
    volume = values[: nx * ny * nz]
    write_flt(os.path.join(folder, "dwi.flt"), sizes, values)
    write_flt(os.path.join(folder, "dwi-le.flt"), sizes, values, "<", "<")
    write_flt(os.path.join(folder, "t1.flt"), [nx, ny, nz], volume)
    write_flt(os.path.join(folder, "odd.flt"), [nx, ny, nz], volume, ">", "<")
    affine = numpy.diag([1.8, 1.8, 2.5, 1.0])
    affine[:3, 3] = [-7.2, -7.2, -5.0]
    zyx = volume.reshape(nz, ny, nx)
    nibabel.save(nibabel.Nifti1Image(zyx.T.copy(), affine), os.path.join(folder, "t1.nii.gz"))
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((nx, ny, nz, nt), dtype="f4"), affine),
                 os.path.join(folder, "scan.nii.gz"))
    plane = (numpy.arange(nx * ny, dtype="u1") * 3).reshape(ny, nx)
    raw = os.path.join(folder, "plane.raw")
    plane.tofile(raw)
    unu = shutil.which("teem-unu") or "unu"
    made = subprocess.run([unu, "make", "-i", raw, "-t", "uchar", "-s", str(nx), str(ny), "-e", "raw"],
                          capture_output=True, check=True)
    subprocess.run([unu, "save", "-f", "png", "-o", os.path.join(folder, "slice.png")], input=made.stdout,
                   capture_output=True, check=True)
    os.remove(raw)
    os.makedirs(os.path.join(folder, "data", "subject1"))
    os.makedirs(os.path.join(folder, "data", "subject2"))
    for subject in ("subject1", "subject2"):
        shutil.copy(os.path.join(folder, "dwi.flt"), os.path.join(folder, "data", subject, "dwi.flt"))


def main(readme, build, example, plugins):
    blocks = runnable_blocks(readme)
    if not blocks:
        sys.exit("no runnable block in " + readme)
    folder = tempfile.mkdtemp(prefix="flt-readme-")
    try:
        make_files(folder, example)
        # The tools of the build first, then the Python that runs this script
        # (the one with nibabel), then the rest.
        path = [os.path.abspath(build), os.path.dirname(sys.executable), os.environ["PATH"]]
        environment = dict(os.environ, PATH=os.pathsep.join(path))
        examples = os.path.join(os.path.dirname(os.path.abspath(readme)), "examples")
        for number, (kind, block) in enumerate(blocks, 1):
            if kind == "itk-plugin" and plugins == "none":
                print("block %d: skipped, the plugin of this build cannot be loaded by other programs" % number)
                continue
            block_environment = dict(environment, ITK_AUTOLOAD_PATH=plugins) if kind == "itk-plugin" else environment
            for command, expected in commands(block, kind):
                command = command.replace(INSTALLED_EXAMPLES, examples)
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=folder,
                                        env=block_environment, capture_output=True, text=True)
                if result.returncode != expected:
                    sys.exit("README block %d ended with status %d instead of %d:\n%s\n--- standard output:\n%s"
                             "\n--- standard error:\n%s" % (number, result.returncode, expected, command,
                                                             result.stdout[-3000:], result.stderr[-3000:]))
            print("block %d: ok" % number)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main(*sys.argv[1:5])
