"""The gradient tables that the tools write and read, checked by programs
that are not this project: MRtrix3 (mrconvert, mrinfo), teem (unu, tend)
and dipy, on series made here, axial and oblique, of either handedness,
with b = 0 volumes and several shells.

Usage: gradients_independent_test.py VOLUME_EXPORT VOLUME_IMPORT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import nibabel
import numpy
from dipy.core.gradients import gradient_table
from dipy.data import get_fnames
from dipy.io.gradients import read_bvals_bvecs

VOLUME_EXPORT = VOLUME_IMPORT = None
UNU = shutil.which("teem-unu") or "unu"
TEND = shutil.which("teem-tend") or "tend"

BVALS = numpy.array([0, 1000, 1000, 1000, 1000, 1000, 1000, 0, 2000, 2000, 2000, 2000, 2000, 2000])
SIX = numpy.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0.6, 0.8, 0], [0.6, 0, 0.8], [0, 0.8, -0.6]])
BVECS = numpy.vstack([[0, 0, 0], SIX, [0, 0, 0], SIX @ numpy.diag([1, -1, 1])]).T  # 3 x 14
SHAPE = (4, 3, 2)  # x, y, z


def rotation(angle_z, angle_x):
    cz, sz, cx, sx = numpy.cos(angle_z), numpy.sin(angle_z), numpy.cos(angle_x), numpy.sin(angle_x)
    return numpy.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]) @ numpy.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])


# The scans' voxel-to-world (RAS) matrices: axial or oblique, a positive
# (neurological) or a negative (radiological) determinant.
GEOMETRIES = {
    "axial-positive": numpy.diag([2.0, 2.0, 2.5]),
    "axial-negative": numpy.diag([-2.0, 2.0, 2.5]),
    "oblique-positive": rotation(0.4, 0.25) @ numpy.diag([1.8, 2.2, 2.5]),
    "oblique-negative": rotation(-0.3, 0.5) @ numpy.diag([-1.8, 2.2, 2.5]),
}


def run(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def write_flt(path, volumes, order=">"):
    """An FLT file of (x, y, z, t) float32 data."""
    nx, ny, nz, nt = volumes.shape
    header = numpy.array([4, nx, ny, nz, nt, 4, volumes.size], dtype=order + "u4")
    with open(path, "wb") as f:
        f.write(header.tobytes() + volumes.transpose(3, 2, 1, 0).astype(order + "f4").tobytes())


def write_fsl(stem, bvals, bvecs):
    numpy.savetxt(stem + ".bval", bvals[None, :], fmt="%g")
    numpy.savetxt(stem + ".bvec", bvecs, fmt="%.8f")


def image_axes_of_fsl(bvecs, affine):
    """FSL's rule, as FSL and MRtrix3 document it: bvecs are along the image
    axes, the first negated when the voxel-to-world matrix's determinant is
    positive."""
    along_axes = bvecs.copy()
    if numpy.linalg.det(affine[:3, :3]) > 0:
        along_axes[0] = -along_axes[0]
    return along_axes


def world_ras(bvecs, affine):
    """Unit gradient directions in RAS world coordinates."""
    rotation_part = affine[:3, :3] / numpy.linalg.norm(affine[:3, :3], axis=0)
    return rotation_part @ image_axes_of_fsl(bvecs, affine)


def signals(tensor_world_ras, affine):
    """DWI signals of one tensor (given in RAS world coordinates) for the
    table, in every voxel."""
    world = world_ras(BVECS, affine)
    values = 1000.0 * numpy.exp(-BVALS * numpy.einsum("in,ij,jn->n", world, tensor_world_ras, world))
    return numpy.broadcast_to(values, SHAPE + (len(BVALS),)).astype("f4")


def nrrd_header(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n\n")[0].decode()


class GradientTablesReadByOthers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def tool(self, *args):
        status, _, err = run(*args)
        self.assertEqual(status, 1, err)

    def series(self, name, affine, order=">"):
        """dwi FLT file with FSL's files beside it, and the scan that it came from."""
        tensor = numpy.diag([1.7e-3, 0.4e-3, 0.2e-3])
        write_flt(self.path(name + ".flt"), signals(tensor, affine), order)
        write_fsl(self.path(name), BVALS, BVECS)
        scan = numpy.eye(4)
        scan[:3, :3] = affine
        scan[:3, 3] = [10.0, -20.0, 5.0]
        nibabel.save(nibabel.Nifti1Image(numpy.zeros(SHAPE, "f4"), scan), self.path(name + "-scan.nii.gz"))
        return tensor

    def tend_tensor(self, dwi):
        """The tensor that teem's tend estimates from a DWI NRRD file, in the
        file's LPS world coordinates."""
        status, _, err = run(TEND, "estim", "-i", self.path(dwi), "-B", "kvp", "-knownB0", "false",
                             "-o", self.path("ten.nrrd"))
        self.assertEqual(status, 0, err)
        status, _, err = run(UNU, "save", "-i", self.path("ten.nrrd"), "-f", "nrrd", "-e", "raw",
                             "-en", "little", "-o", self.path("ten.nhdr"))
        self.assertEqual(status, 0, err)
        values = numpy.fromfile(self.path("ten.raw"), dtype="<f4").reshape(-1, 7)[0]
        xx, xy, xz, yy, yz, zz = values[1:]
        return numpy.array([[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]])

    def mrtrix_principal_direction(self, nifti, bvec, bval):
        """The principal direction of the tensor that MRtrix3 fits
        (dwi2tensor -fslgrad, tensor2metric -vector), in scanner RAS."""
        status, _, err = run("dwi2tensor", "-quiet", "-force", self.path(nifti), "-fslgrad", self.path(bvec),
                             self.path(bval), self.path("dt.mif"))
        self.assertEqual(status, 0, err)
        status, _, err = run("tensor2metric", "-quiet", "-force", self.path("dt.mif"), "-modulate", "none",
                             "-vector", self.path("v1.nii"))
        self.assertEqual(status, 0, err)
        return numpy.asarray(nibabel.load(self.path("v1.nii")).dataobj)[0, 0, 0]

    def test_every_route_keeps_the_directions_along_the_volumes_axes(self):
        # A scan as dcm2niix writes it, FSL's files beside it, imported,
        # then exported with and without its geometry, as one 4D file or one
        # file per sample: the tensor found in each output, taken back to
        # the volumes' axes by the output's own geometry, is the scan's.
        lps = numpy.diag([-1.0, -1.0, 1.0])
        tensor_ras = rotation(0.3, 0.2) @ numpy.diag([1.7e-3, 0.4e-3, 0.2e-3]) @ rotation(0.3, 0.2).T
        for geometry in ("oblique-positive", "oblique-negative"):
            affine = GEOMETRIES[geometry]
            axes = affine / numpy.linalg.norm(affine, axis=0)
            tensor_axes = axes.T @ tensor_ras @ axes
            scan = numpy.eye(4)
            scan[:3, :3] = affine
            nibabel.save(nibabel.Nifti1Image(signals(tensor_ras, affine), scan), self.path("scan.nii.gz"))
            write_fsl(self.path("scan"), BVALS, BVECS)
            self.tool(VOLUME_IMPORT, "-q", self.path("scan.nii.gz"), self.path("dwi.flt"))
            for like in ([], ["--like", self.path("scan.nii.gz")]):
                with self.subTest(geometry=geometry, like=bool(like)):
                    status, _, err = run(VOLUME_EXPORT, "-q", "--4d", *like, self.path("dwi.flt"), self.path("out.nrrd"))
                    self.assertEqual((status, err), (1, ""))
                    out_axes = lps @ axes if like else numpy.eye(3)
                    expected = out_axes @ tensor_axes @ out_axes.T
                    numpy.testing.assert_allclose(self.tend_tensor("out.nrrd"), expected, atol=2e-6)

                    # One NRRD file per sample, and back: the same table.
                    for old in os.listdir(self.folder):
                        if old.startswith("ser"):
                            os.remove(self.path(old))
                    self.tool(VOLUME_EXPORT, "-q", *like, self.path("dwi.flt"), self.path("ser.nrrd"))
                    self.tool(VOLUME_IMPORT, "-q", self.path("ser.nrrd"), self.path("back.flt"))
                    self.tool(VOLUME_EXPORT, "-q", "--4d", *like, self.path("back.flt"), self.path("back.nrrd"))
                    numpy.testing.assert_allclose(self.tend_tensor("back.nrrd"), expected, atol=2e-6)

                    # A 4D NIfTI file with FSL's files, read by MRtrix3 and
                    # placed by nibabel.
                    self.tool(VOLUME_EXPORT, "-q", "--4d", *like, self.path("dwi.flt"), self.path("out.nii.gz"))
                    out_affine = nibabel.load(self.path("out.nii.gz")).affine[:3, :3]
                    out_ras = out_affine / numpy.linalg.norm(out_affine, axis=0)
                    principal = numpy.linalg.eigh(tensor_axes)[1][:, -1]
                    found = self.mrtrix_principal_direction("out.nii.gz", "out.bvec", "out.bval")
                    self.assertAlmostEqual(abs(found @ (out_ras @ principal)), 1.0, places=4)

    def test_mrtrix_reads_the_fsl_files_as_the_tools_mrtrix_table(self):
        for geometry, affine in GEOMETRIES.items():
            with self.subTest(geometry=geometry):
                self.series("dwi", affine)
                self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path("dwi-scan.nii.gz"), self.path("dwi.flt"),
                          self.path("out.nii.gz"), "--export-grad", self.path("ours.b"))
                status, _, err = run("mrconvert", "-quiet", "-force", self.path("out.nii.gz"), "-fslgrad",
                                     self.path("out.bvec"), self.path("out.bval"), "-export_grad_mrtrix",
                                     self.path("mrtrix.b"), self.path("out.mif"))
                self.assertEqual(status, 0, err)
                theirs = numpy.loadtxt(self.path("mrtrix.b"), comments="#")
                ours = numpy.loadtxt(self.path("ours.b"))
                numpy.testing.assert_allclose(ours, theirs, atol=1e-5)
                # And the table in world coordinates is the one that went in.
                numpy.testing.assert_allclose(ours[:, :3], world_ras(BVECS, affine).T, atol=1e-5)
                numpy.testing.assert_allclose(ours[:, 3], BVALS)

    def test_mrinfo_shows_the_table_of_an_imported_dwi_nrrd(self):
        for geometry, affine in GEOMETRIES.items():
            with self.subTest(geometry=geometry):
                self.series("dwi", affine)
                self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path("dwi-scan.nii.gz"), self.path("dwi.flt"),
                          self.path("dwi.nrrd"))
                self.tool(VOLUME_IMPORT, "-q", self.path("dwi.nrrd"), self.path("back.flt"))
                self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path("dwi-scan.nii.gz"), self.path("back.flt"),
                          self.path("back.nii"))
                status, out, err = run("mrinfo", self.path("back.nii"), "-fslgrad", self.path("back.bvec"),
                                       self.path("back.bval"), "-dwgrad")
                self.assertEqual(status, 0, err)
                shown = numpy.array([[float(v) for v in line.split()] for line in out.splitlines() if line.strip()])
                numpy.testing.assert_allclose(shown[:, :3], world_ras(BVECS, affine).T, atol=1e-5)
                numpy.testing.assert_allclose(shown[:, 3], BVALS, atol=1e-3)
                # FSL -> FLT -> NRRD -> FLT -> FSL: the same table, to the
                # precision of the scan's direction (NIfTI's are 32-bit).
                bvals, bvecs = read_bvals_bvecs(self.path("back.bval"), self.path("back.bvec"))
                numpy.testing.assert_allclose(bvals, BVALS)
                numpy.testing.assert_allclose(bvecs, BVECS.T, atol=1e-6)

    def test_tend_estimates_the_tensor_in_the_world_from_the_exported_dwi_nrrd(self):
        # tend takes the table from the DWMRI keys; the tensor it finds is
        # the one the signals were made of, in LPS world coordinates.
        lps = numpy.diag([-1.0, -1.0, 1.0])
        for geometry, affine in GEOMETRIES.items():
            for name, order in [("dwi", ">"), ("dwi-le", "<")]:
                with self.subTest(geometry=geometry, order=order):
                    tensor = self.series(name, affine, order)
                    tensor_ras = rotation(0.3, 0.2) @ tensor @ rotation(0.3, 0.2).T
                    write_flt(self.path(name + ".flt"), signals(tensor_ras, affine), order)
                    self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path(name + "-scan.nii.gz"),
                              self.path(name + ".flt"), self.path("dwi.nhdr"))
                    status, out, err = run(UNU, "head", self.path("dwi.nhdr"))
                    self.assertEqual(status, 0, err)
                    self.assertIn("kinds: space space space list\n", out)
                    self.assertIn("modality:=DWMRI\n", out)
                    self.assertIn("DWMRI_gradient_0013:=", out)
                    numpy.testing.assert_allclose(self.tend_tensor("dwi.nhdr"), lps @ tensor_ras @ lps, atol=2e-6)

    def test_dipy_reads_the_sidecars_as_the_nrrd_keys_after_the_frame_change(self):
        for geometry, affine in GEOMETRIES.items():
            with self.subTest(geometry=geometry):
                self.series("dwi", affine)
                self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path("dwi-scan.nii.gz"), self.path("dwi.flt"),
                          self.path("out.nii.gz"))
                self.tool(VOLUME_EXPORT, "-q", "--4d", "--like", self.path("dwi-scan.nii.gz"), self.path("dwi.flt"),
                          self.path("out.nrrd"))
                bvals, bvecs = read_bvals_bvecs(self.path("out.bval"), self.path("out.bvec"))
                table = gradient_table(bvals, bvecs)
                keys = dict(line.split(":=", 1) for line in nrrd_header(self.path("out.nrrd")).splitlines()
                            if ":=" in line)
                largest = float(keys["DWMRI_b-value"])
                gradients = numpy.array([[float(v) for v in keys["DWMRI_gradient_%04d" % j].split()]
                                         for j in range(len(bvals))])
                norms = numpy.linalg.norm(gradients, axis=1)
                numpy.testing.assert_allclose(largest * norms ** 2, table.bvals, atol=1e-6)
                # The NRRD's gradients are in LPS world coordinates (identity
                # measurement frame); dipy's in FSL's image axes.
                lps_from_ras = numpy.diag([-1.0, -1.0, 1.0])
                expected = (lps_from_ras @ world_ras(table.bvecs.T, affine)).T
                weighted = norms > 0
                numpy.testing.assert_allclose(gradients[weighted] / norms[weighted, None], expected[weighted], atol=1e-6)

    def test_dipys_own_data_sets_are_imported_with_the_tables_that_dipy_reads(self):
        # small_64D's bvec has a line per sample, "nan nan nan" for its
        # b = 0 volume; small_101D's is FSL's three lines.
        for name in ["small_64D", "small_101D"]:
            with self.subTest(data=name):
                image, bval, bvec = get_fnames(name)
                suffix = ".nii.gz" if image.endswith(".nii.gz") else ".nii"
                for source, copy in [(image, name + suffix), (bval, name + ".bval"), (bvec, name + ".bvec")]:
                    shutil.copyfile(source, self.path(copy))
                self.tool(VOLUME_IMPORT, "-q", self.path(name + suffix), self.path(name + ".flt"))
                theirs = gradient_table(*read_bvals_bvecs(bval, bvec))
                ours = gradient_table(*read_bvals_bvecs(self.path(name + ".bval"), self.path(name + ".bvec")))
                self.assertEqual(len(ours.bvals), nibabel.load(image).shape[3])
                numpy.testing.assert_allclose(ours.bvals, theirs.bvals, rtol=1e-9)
                numpy.testing.assert_allclose(ours.bvecs, numpy.nan_to_num(theirs.bvecs), atol=1e-9)

    def test_a_table_that_cannot_be_used_is_left_out_on_request(self):
        image, bval, bvec = get_fnames("small_64D")
        shutil.copyfile(image, self.path("dwi.nii"))
        shutil.copyfile(bval, self.path("dwi.bval"))
        with open(bvec) as theirs, open(self.path("dwi.bvec"), "w") as ours:
            # The second sample, of b near 1000, loses its direction.
            lines = theirs.read().splitlines()
            ours.write("\n".join(lines[:1] + ["nan nan nan"] + lines[2:]) + "\n")
        status, _, err = run(VOLUME_IMPORT, "-q", self.path("dwi.nii"), self.path("out.flt"))
        self.assertEqual(status, 255)
        self.assertEqual(err, "volume-import: %s gives sample 1 (from 0) no direction (nan), but its b-value is "
                              "992.8797843, not 0 (--no-grad imports the image without its gradient table)\n"
                         % self.path("dwi.bvec"))
        self.assertFalse(os.path.exists(self.path("out.flt")))
        self.tool(VOLUME_IMPORT, "-q", "--no-grad", self.path("dwi.nii"), self.path("out.flt"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["dwi.bval", "dwi.bvec", "dwi.nii", "out.flt"])
        self.tool(VOLUME_EXPORT, "-q", "--4d", self.path("out.flt"), self.path("back.nii"))
        numpy.testing.assert_array_equal(nibabel.load(self.path("back.nii")).get_fdata(),
                                         nibabel.load(image).get_fdata())


if __name__ == "__main__":
    VOLUME_EXPORT, VOLUME_IMPORT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
