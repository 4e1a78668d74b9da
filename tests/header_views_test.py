"""Header views (volume-export --header-only) read by the programs that own
their formats, value for value against the FLT file, 3D and 4D, both byte
orders: NRRD views by teem's unu and by ITK (volume-import), MetaImage
views by ITK, MRtrix views by MRtrix3's mrinfo and mrconvert, whose NIfTI
file must show what volume-export's own NIfTI export shows, geometry
included. Then the refusals: a suffix that is no view, a data file path
that a header cannot name, a missing folder; each with its message and no
file left. Views that cannot be written (a file-size limit) fail and keep
the old views; a view replaces an image of its name, data file included,
but never the FLT file it reads.

Usage: header_views_test.py BUILD_FOLDER
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import nibabel
import numpy

UNU = shutil.which("teem-unu") or "unu"
TEND = shutil.which("teem-tend") or "tend"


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
    return numpy.frombuffer(data[4 * (dimensions + 3):], dtype=order + "f4").reshape(sizes[::-1])


def run(command, expected=0):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != expected:
        sys.exit("%s ended with status %d instead of %d:\n%s\n%s"
                 % (" ".join(command), result.returncode, expected, result.stdout[-3000:], result.stderr[-3000:]))
    return result


def check(condition, message):
    if not condition:
        sys.exit(message)


def unu_values(view):
    """The values of a NRRD file as unu reads them, in its order (x fastest)."""
    text = run([UNU, "save", "-f", "nrrd", "-e", "ascii", "-i", view, "-o", "-"]).stdout
    return numpy.array(text.split("\n\n", 1)[1].split(), dtype="f4")


def canonical(path):
    image = nibabel.as_closest_canonical(nibabel.load(path))
    return image.affine, numpy.asarray(image.dataobj, dtype="f4")


class Views:
    def __init__(self, build):
        self.export = os.path.join(build, "volume-export")
        self.importer = os.path.join(build, "volume-import")

    def write(self, *arguments):
        return run([self.export, "--posix-exit", "-q", "--header-only"] + list(arguments))

    def through_itk(self, view):
        """The values of a view as ITK reads them, through volume-import."""
        run([self.importer, "--posix-exit", "-q", view, "itk.flt"])
        return read_flt("itk.flt")

    def check_data_set(self, flt, values):
        fourD = values.ndim == 4
        # One view of the whole data set.
        for suffix in ("nhdr", "mhd", "mih"):
            self.write("--4d", flt, "whole." + suffix)
        check((unu_values("whole.nhdr") == values.ravel()).all(), flt + ": unu read whole.nhdr otherwise")
        for view in ("whole.nhdr", "whole.mhd"):
            check((self.through_itk(view) == values).all(), flt + ": ITK read %s otherwise" % view)
        sizes = run(["mrinfo", "-size", "whole.mih"]).stdout.split()
        check(sizes == [str(s) for s in values.shape[::-1]], flt + ": mrinfo gives the sizes %s" % sizes)
        run(["mrconvert", "-quiet", "-force", "whole.mih", "mrtrix.nii"])
        run([self.export, "--posix-exit", "-q", "--4d", flt, "export.nii"])
        self.check_same_image("mrtrix.nii", "export.nii", flt + ": mrconvert of whole.mih")
        # One 3D view per sample, each from its own byte offset.
        if fourD:
            for suffix in ("nhdr", "mhd", "mih"):
                self.write(flt, "sample." + suffix)
            for t, volume in enumerate(values):
                check((unu_values("sample%03d.nhdr" % t) == volume.ravel()).all(),
                      flt + ": unu read sample%03d.nhdr otherwise" % t)
                check((self.through_itk("sample%03d.mhd" % t) == volume).all(),
                      flt + ": ITK read sample%03d.mhd otherwise" % t)
                run(["mrconvert", "-quiet", "-force", "sample%03d.mih" % t, "mrtrix.nii"])
                check((canonical("mrtrix.nii")[1] == canonical("export.nii")[1][..., t]).all(),
                      flt + ": mrconvert read sample%03d.mih otherwise" % t)

    @staticmethod
    def check_same_image(a, b, what):
        affine_a, data_a = canonical(a)
        affine_b, data_b = canonical(b)
        check(numpy.allclose(affine_a, affine_b, atol=1e-5), "%s: the affine\n%s\nis not\n%s" % (what, affine_a, affine_b))
        check(data_a.shape == data_b.shape and (data_a == data_b).all(), what + ": other values")


def test_formats(views):
    rng = numpy.random.default_rng(5)
    series = (rng.integers(-4000, 4000, (3, 4, 5, 6)) / 4).astype("f4")
    for big_endian in (True, False):
        for values in (series, series[1]):
            flt = "data-%s-%dd.flt" % ("be" if big_endian else "le", values.ndim)
            write_flt(flt, values, big_endian)
            views.check_data_set(flt, values)


def test_geometry_like_a_reference(views):
    """--like: the views lie where volume-export's export lies."""
    values = numpy.arange(3 * 4 * 5 * 6, dtype="f4").reshape(3, 4, 5, 6)
    write_flt("dwi.flt", values)
    affine = numpy.array([[0, -1.5, 0, 12], [2.0, 0, 0, -30], [0, 0, 2.5, 7], [0, 0, 0, 1]])
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((6, 5, 4), dtype="f4"), affine), "scan.nii")
    run([views.export, "--posix-exit", "-q", "--4d", "--like", "scan.nii", "dwi.flt", "export.nii"])
    views.write("--4d", "--like", "scan.nii", "dwi.flt", "placed.mih")
    run(["mrconvert", "-quiet", "-force", "placed.mih", "mrtrix.nii"])
    views.check_same_image("mrtrix.nii", "export.nii", "mrconvert of placed.mih")
    # ITK reads the geometry of the other views: --like takes it from them.
    for suffix in ("nhdr", "mhd"):
        views.write("--4d", "--like", "scan.nii", "dwi.flt", "placed." + suffix)
        run([views.export, "--posix-exit", "-q", "--4d", "--like", "placed." + suffix, "dwi.flt", "again.nii"])
        views.check_same_image("again.nii", "export.nii", "the geometry of placed." + suffix)


def test_views_carry_the_gradient_table(views):
    """A 4D view gives the table as a 4D export does: tend estimates from
    the .nhdr view the tensor that it estimates from the exported NRRD
    file, and mrinfo shows the .mih view's dw_scheme as the table of the
    exported NIfTI file with its FSL files."""
    rng = numpy.random.default_rng(7)
    values = (1000 * numpy.exp(-rng.uniform(0, 1.5, (7, 2, 3, 4)))).astype("f4")
    values[0] = 1000
    write_flt("dwi.flt", values)
    with open("dwi.bval", "w") as f:
        f.write("0 1000 1000 1000 1000 1000 1000\n")
    with open("dwi.bvec", "w") as f:
        f.write("0 1 0 0 0.6 0.6 0\n0 0 1 0 0.8 0 0.8\n0 0 0 1 0 0.8 -0.6\n")
    with open("dwi.bframe", "w") as f:
        f.write("determinant: positive\n")
    views.write("--4d", "dwi.flt", "view.nhdr")
    run([views.export, "--posix-exit", "-q", "--4d", "dwi.flt", "export.nrrd"])
    for dwi, tensor in (("view.nhdr", "view-ten.nrrd"), ("export.nrrd", "export-ten.nrrd")):
        run([TEND, "estim", "-i", dwi, "-B", "kvp", "-knownB0", "false", "-o", tensor])
    check(unu_values("view-ten.nrrd").tolist() == unu_values("export-ten.nrrd").tolist(),
          "tend estimates other tensors from view.nhdr than from export.nrrd")
    views.write("--4d", "dwi.flt", "view.mih")
    run([views.export, "--posix-exit", "-q", "--4d", "dwi.flt", "export.nii"])
    shown = run(["mrinfo", "-dwgrad", "view.mih"]).stdout
    exported = run(["mrinfo", "-dwgrad", "export.nii", "-fslgrad", "export.bvec", "export.bval"]).stdout
    check(shown == exported and len(shown.splitlines()) == 7,
          "mrinfo shows the table of view.mih as\n%s\nnot as\n%s" % (shown, exported))


def test_report_and_folders(views):
    """What a run prints, and views in other folders than the FLT file."""
    write_flt("t.flt", numpy.arange(24, dtype="f4").reshape(2, 3, 4))
    result = run([views.export, "--header-only", "t.flt", "t.nhdr"], expected=1)
    check(result.stdout.endswith("Wrote the header t.nhdr, which reads its data from t.flt\n") and result.stderr == "",
          "the report of a header-only run:\n" + result.stdout + result.stderr)
    os.makedirs("views/deep")
    for view in ("views/deep/t.nhdr", "views/deep/t.mhd"):
        views.write("t.flt", view)
        check((views.through_itk(view) == numpy.arange(24).reshape(2, 3, 4)).all(), view + " does not find t.flt")
    views.write("t.flt", "views/t.mih")
    check("file: ../t.flt 24\n" in open("views/t.mih").read(), "views/t.mih does not name ../t.flt")


def test_refusals(views):
    write_flt("t.flt", numpy.arange(24, dtype="f4").reshape(2, 3, 4))
    os.mkdir("my data")
    write_flt("my data/t.flt", numpy.arange(24, dtype="f4").reshape(2, 3, 4))
    cases = [
        (["t.flt", "t.nrrd"], "volume-export: --header-only writes .nhdr (NRRD), .mhd (MetaImage) and .mih (MRtrix) "
                              "headers, not t.nrrd\n"),
        (["my data/t.flt", "t.nhdr"], "volume-export: cannot write t.nhdr: a NRRD header cannot name a data file whose "
                                      "path holds white space: my data/t.flt\n"),
        (["my data/t.flt", "t.mih"], "volume-export: cannot write t.mih: a MRtrix header cannot name a data file whose "
                                     "path holds white space: my data/t.flt\n"),
        (["t.flt", "missing/t.mhd"], "volume-export: cannot write missing/t.mhd: No such file or directory\n"),
    ]
    for arguments, message in cases:
        before = sorted(os.listdir("."))
        result = run([views.export, "-q", "--header-only"] + arguments, expected=255)
        check(result.stderr == message, "%s: the message\n%s" % (arguments, result.stderr))
        check(sorted(os.listdir(".")) == before, "%s left a file" % arguments)


def folder_contents():
    return {name: open(name, "rb").read() for name in sorted(os.listdir("."))}


def under_a_file_size_limit_of_zero():
    """A file-size limit of 0, under which every write fails (EFBIG)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


def test_failed_writes_keep_old_views(views):
    """A view that cannot be written fails the run and leaves the old one."""
    write_flt("t.flt", numpy.arange(48, dtype="f4").reshape(2, 2, 3, 4))
    for suffix in ("nhdr", "mhd", "mih"):
        for arguments, first in ((["--4d"], "v." + suffix), ([], "v000." + suffix)):
            views.write(*arguments, "t.flt", "v." + suffix)
            before = folder_contents()
            result = subprocess.run([views.export, "-q", "--header-only"] + arguments + ["t.flt", "v." + suffix],
                                    capture_output=True, text=True, preexec_fn=under_a_file_size_limit_of_zero)
            check(result.returncode == 255 and result.stderr == "volume-export: cannot write %s: File too large\n"
                  % first, "%s %s under a file-size limit: %d\n%s" % (arguments, suffix, result.returncode,
                                                                      result.stderr))
            check(folder_contents() == before, "%s %s under a file-size limit changed the folder" % (arguments, suffix))


def test_older_files_of_the_name(views):
    """A view takes the place of an image of its name, data file and all;
    it never removes the FLT file, whatever its name."""
    values = numpy.arange(24, dtype="f4").reshape(2, 3, 4)
    write_flt("t.flt", values)
    for view in ("d.nhdr", "e.mhd"):
        run([views.export, "--posix-exit", "-q", "t.flt", view])
        views.write("t.flt", view)
        check(not os.path.exists(view[0] + ".raw"), view + " left the data file of the image it replaced")
        check((views.through_itk(view) == values).all(), view + " does not read t.flt")
    write_flt("x.raw", values)
    data = open("x.raw", "rb").read()
    for arguments in ([], ["--4d"]):
        views.write(*arguments, "x.raw", "x.mhd")
        check(open("x.raw", "rb").read() == data, "the view x.mhd changed the FLT file x.raw")
        check((views.through_itk("x.mhd") == values).all(), "x.mhd does not read x.raw")


def main(build):
    views = Views(os.path.abspath(build))
    for test in (test_formats, test_geometry_like_a_reference, test_views_carry_the_gradient_table, test_report_and_folders,
                 test_refusals, test_failed_writes_keep_old_views, test_older_files_of_the_name):
        with tempfile.TemporaryDirectory(prefix="flt-views-") as folder:
            os.chdir(folder)
            test(views)
            print(test.__name__ + ": ok")
            os.chdir("/")


if __name__ == "__main__":
    main(sys.argv[1])
