"""Programs built on Debian's ITK read and write FLT files through the
plugin alone, found through ITK_AUTOLOAD_PATH in the build tree:
plastimatch, elastix and transformix, and two of ITK's example programs.

Usage: itk_programs_test.py PROGRAM BUILD_FOLDER [EXAMPLES_FOLDER]
  PROGRAM is plastimatch, elastix or examples (ImageReadWrite and
  ImageReadExtractWrite, built in EXAMPLES_FOLDER).
"""
import os
import subprocess
import sys
import tempfile

import numpy


def write_flt(path, values, big_endian=True):
    """values is indexed (t, z, y, x) or (z, y, x)."""
    order = ">" if big_endian else "<"
    sizes = list(values.shape[::-1])
    with open(path, "wb") as f:
        numpy.array([len(sizes)] + sizes + [4, values.size], dtype=order + "u4").tofile(f)
        values.astype(order + "f4").tofile(f)


def read_flt(path):
    with open(path, "rb") as f:
        data = f.read()
    order = ">" if int.from_bytes(data[:4], "big") <= 100 else "<"
    dimensions = int(numpy.frombuffer(data[:4], dtype=order + "u4")[0])
    header = numpy.frombuffer(data[: 4 * (dimensions + 3)], dtype=order + "u4")
    sizes = [int(s) for s in header[1: dimensions + 1]]
    values = numpy.frombuffer(data[4 * (dimensions + 3):], dtype=order + "f4")
    return sizes, values.reshape(sizes[::-1])


def run(command, expected=0):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != expected:
        sys.exit("%s ended with status %d instead of %d:\n%s\n%s"
                 % (" ".join(command), result.returncode, expected, result.stdout[-3000:], result.stderr[-3000:]))
    return result


def check(condition, message):
    if not condition:
        sys.exit(message)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def blobs(n, shift):
    """A smooth volume of n^3 voxels, two blobs moved by 'shift' voxels along x."""
    z, y, x = numpy.mgrid[0:n, 0:n, 0:n].astype("f4")
    c = (n - 1) / 2
    return (1000 * numpy.exp(-((x - c - shift) ** 2 / 18 + (y - c) ** 2 / 30 + (z - c) ** 2 / 40))
            + 400 * numpy.exp(-((x - c + 4 - shift) ** 2 / 8 + (y - c - 3) ** 2 / 8 + (z - c + 2) ** 2 / 10)))


def as_nobody(command):
    """The command run by a user who may not write a folder of root's."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command


def test_plastimatch(build):
    export, importer = os.path.join(build, "volume-export"), os.path.join(build, "volume-import")
    values = numpy.arange(4 * 3 * 5, dtype="f4").reshape(5, 3, 4) * 0.75 - 7
    write_flt("t.flt", values)
    # The same NIfTI file, byte for byte, as volume-export writes.
    run(["plastimatch", "convert", "--input", "t.flt", "--output-img", "p.nii"])
    run([export, "-q", "--posix-exit", "t.flt", "e.nii"])
    check(same_bytes("p.nii", "e.nii"), "plastimatch's NIfTI file of t.flt differs from volume-export's")
    # And back: the same FLT file as volume-import writes.
    run(["plastimatch", "convert", "--input", "e.nii", "--output-img", "p.flt"])
    run([importer, "-q", "--posix-exit", "e.nii", "i.flt"])
    check(same_bytes("p.flt", "i.flt"), "plastimatch's FLT file of e.nii differs from volume-import's")
    check(same_bytes("p.flt", "t.flt"), "t.flt did not come back through plastimatch")

    # Failures, each with its reason and no partial file.
    with open("t.flt", "rb") as f:
        whole = f.read()
    with open("cut.flt", "wb") as f:
        f.write(whole[:100])
    with open("not.flt", "wb") as f:
        f.write(b"P5\n2 2\n255\nabcd")
    for name, reason in (("cut.flt", "its header asks for 264 bytes, but the file holds 100 bytes"),
                         ("not.flt", "its header says 1345653298 dimensions")):
        result = run(["plastimatch", "convert", "--input", name, "--output-img", "x.nii"], expected=1)
        check(name + " is not an FLT file: " + reason in result.stderr + result.stdout,
              "plastimatch did not say why %s is no FLT file:\n%s" % (name, result.stderr))
    os.mkdir("closed", 0o555)
    result = run(as_nobody(["plastimatch", "convert", "--input", "e.nii", "--output-img", "closed/x.flt"]))
    check("cannot write closed/x.flt: Permission denied" in result.stdout + result.stderr,
          "plastimatch did not say why closed/x.flt was not written:\n" + result.stdout[-2000:])
    check(os.listdir("closed") == [] and not os.path.exists("x.nii"), "a failed run left a file")


def test_elastix(build):
    n = 24
    write_flt("fixed.flt", blobs(n, 0))
    write_flt("moving.flt", blobs(n, 1.5))
    write_flt("moving-le.flt", blobs(n, 1.5), big_endian=False)
    with open("rigid.txt", "w") as f:
        f.write("""(FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 3)
(MovingImageDimension 3)
(Registration "MultiResolutionRegistration")
(Interpolator "BSplineInterpolator")
(ResampleInterpolator "FinalBSplineInterpolator")
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Optimizer "AdaptiveStochasticGradientDescent")
(Transform "EulerTransform")
(Metric "AdvancedMeanSquares")
(AutomaticTransformInitialization "false")
(AutomaticScalesEstimation "true")
(NumberOfResolutions 2)
(MaximumNumberOfIterations 150)
(ImageSampler "Full")
(WriteResultImage "true")
(ResultImageFormat "flt")
(ResultImagePixelType "float")
""")
    os.mkdir("registered")
    run(["elastix", "-f", "fixed.flt", "-m", "moving.flt", "-p", "rigid.txt", "-out", "registered"])
    with open("registered/TransformParameters.0.txt") as f:
        line = next(l for l in f if l.startswith("(TransformParameters "))
    rx, ry, rz, tx, ty, tz = (float(p) for p in line.strip("()\n").split()[1:])
    # The moving volume lies 1.5 voxels further along x.
    check(abs(tx - 1.5) < 0.1 and abs(ty) < 0.1 and abs(tz) < 0.1 and max(abs(rx), abs(ry), abs(rz)) < 0.01,
          "elastix found the shift %s, not (1.5, 0, 0)" % [tx, ty, tz])
    sizes, result = read_flt("registered/result.0.flt")
    check(sizes == [n, n, n], "result.0.flt has the sizes %s" % sizes)
    fixed = blobs(n, 0)
    inner = (slice(3, -3),) * 3
    check(numpy.abs(result[inner] - fixed[inner]).max() < 20,
          "result.0.flt does not match the fixed volume")

    # transformix moves a little-endian file the same way.
    os.mkdir("transformed")
    run(["transformix", "-in", "moving-le.flt", "-tp", "registered/TransformParameters.0.txt", "-out", "transformed"])
    sizes, moved = read_flt("transformed/result.flt")
    check(sizes == [n, n, n] and numpy.abs(moved - result).max() < 1,
          "transformix did not move moving-le.flt as elastix moved moving.flt")


def test_examples(build, examples):
    values = numpy.arange(4 * 3 * 2 * 3, dtype="f4").reshape(3, 2, 3, 4) - 20
    write_flt("series.flt", values)
    write_flt("volume.flt", values[0], big_endian=False)
    # ImageReadWrite: a 2D image of shorts, the first slice of the file.
    run([os.path.join(examples, "ImageReadWrite"), "volume.flt", "plane.flt"])
    sizes, plane = read_flt("plane.flt")
    check(sizes == [4, 3, 1] and (plane[0] == values[0, 0]).all(), "ImageReadWrite wrote %s" % plane)
    # ImageReadExtractWrite: slice 1 of a 3D image of shorts, sample 0 of a 4D file.
    run([os.path.join(examples, "ImageReadExtractWrite"), "series.flt", "slice.flt", "1"])
    sizes, extracted = read_flt("slice.flt")
    check(sizes == [4, 3, 1] and (extracted[0] == values[0, 1]).all(), "ImageReadExtractWrite wrote %s" % extracted)
    # A file that is no FLT file gets its reason.
    with open("not.flt", "wb") as f:
        f.write(b"\0\0\0\7" + b"\0" * 24)
    result = run([os.path.join(examples, "ImageReadWrite"), "not.flt", "out.flt"], expected=1)
    check("not.flt is not an FLT file: its header says 7 dimensions" in result.stderr,
          "ImageReadWrite did not say why not.flt is no FLT file:\n" + result.stderr)
    check(not os.path.exists("out.flt"), "a failed run left out.flt")


def main(program, build, examples=None):
    build = os.path.abspath(build)
    os.environ["ITK_AUTOLOAD_PATH"] = os.path.join(build, "itk-plugins")
    with tempfile.TemporaryDirectory(prefix="flt-itk-programs-") as folder:
        # Open to the user who runs a program without root's rights.
        os.chmod(folder, 0o755)
        os.chdir(folder)
        if program == "plastimatch":
            test_plastimatch(build)
        elif program == "elastix":
            test_elastix(build)
        else:
            test_examples(build, os.path.abspath(examples))
    print(program + " reads and writes FLT files through the plugin.")


if __name__ == "__main__":
    main(*sys.argv[1:])
