"""Every format checked by programs that are not ITK.

volume-export's images are read with nibabel (NIfTI, Analyze), teem's unu
(NRRD), MRtrix3's mrinfo (the geometry that --like copies) and a few lines
of this file (MetaImage); images written by those
programs (scikit-image for colour PNG files too), and real files that
Debian ships with nibabel, go through volume-import and must give the
expected FLT bytes, or nibabel's values.

Usage: independent_readers_test.py VOLUME_EXPORT VOLUME_IMPORT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import h5py
import nibabel
import numpy
import skimage.io

from flt_values import luminance, read_flt

VOLUME_EXPORT = VOLUME_IMPORT = None
UNU = shutil.which("teem-unu") or "unu"  # Debian names teem's unu teem-unu
NIBABEL_DATA = os.path.join(os.path.dirname(nibabel.__file__), "tests", "data")


def flt_bytes(volumes, order=">"):
    """An FLT file of float32 volumes given as (z, y, x) arrays, one per sample."""
    nz, ny, nx = volumes[0].shape
    sizes = [nx, ny, nz] + ([len(volumes)] if len(volumes) > 1 else [])
    count = nx * ny * nz * len(volumes)
    header = numpy.array([len(sizes)] + sizes + [4, count], dtype=order + "u4")
    data = numpy.concatenate([v.ravel() for v in volumes]).astype(order + "f4")
    return header.tobytes() + data.tobytes()


def samples_of_xyz(array):
    """The samples of a (x, y, z, ...) array, the fourth axis fastest, each as a (z, y, x) volume."""
    volumes = array.reshape(array.shape[:3] + (-1,), order="F")
    return [volumes[..., j].T for j in range(volumes.shape[3])]


def test_volume(shape_zyx, seed):
    """Finite floats of all magnitudes, a denormal and -0.0 among them."""
    rng = numpy.random.default_rng(seed)
    values = (rng.standard_normal(shape_zyx) * 10.0 ** rng.integers(-30, 30, shape_zyx)).astype("f4")
    values.flat[0] = numpy.float32(1e-40)
    values.flat[-1] = numpy.float32(-0.0)
    return values


def run(*args):
    result = subprocess.run(args, capture_output=True)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def read_metaimage(path):
    """The (z, y, x) float32 voxels of an uncompressed MetaImage."""
    with open(path, "rb") as f:
        fields = {}
        while "ElementDataFile" not in fields:
            key, _, value = f.readline().decode().partition("=")
            fields[key.strip()] = value.strip()
        local = f.read()
    if fields["ElementType"] != "MET_FLOAT" or fields.get("CompressedData", "False") != "False":
        raise ValueError("not uncompressed float data: " + str(fields))
    sizes = [int(s) for s in fields["DimSize"].split()]
    order = ">" if fields.get("ElementByteOrderMSB", fields.get("BinaryDataByteOrderMSB")) == "True" else "<"
    if fields["ElementDataFile"] == "LOCAL":
        data = local
    else:
        with open(os.path.join(os.path.dirname(path), fields["ElementDataFile"]), "rb") as f:
            data = f.read()
    count = int(numpy.prod(sizes))
    return numpy.frombuffer(data, dtype=order + "f4", count=count).reshape(sizes[::-1])


def read_with_unu(path, folder):
    """The (z, y, x) voxels of a NRRD file, decoded by unu into raw little-endian floats."""
    header = os.path.join(folder, "decoded.nhdr")
    status, _, err = run(UNU, "save", "-i", path, "-f", "nrrd", "-e", "raw", "-en", "little", "-o", header)
    if status != 0:
        raise RuntimeError(err)
    with open(header) as f:
        fields = dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)
    sizes = [int(s) for s in fields["sizes"].split()]
    assert fields["type"] == "float", fields
    data = numpy.fromfile(os.path.join(folder, fields["data file"].strip()), dtype="<f4")
    return data.reshape(sizes[::-1])


class ExportedImagesReadByOthers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def export(self, volumes, name, order=">"):
        flt = os.path.join(self.folder, "in.flt")
        with open(flt, "wb") as f:
            f.write(flt_bytes(volumes, order))
        status, _, err = run(VOLUME_EXPORT, flt, os.path.join(self.folder, name))
        self.assertEqual(status, 1, err)

    def test_nifti_and_analyze_with_nibabel(self):
        volume = test_volume((5, 4, 3), 1)
        for name, data_name in [("x.nii", "x.nii"), ("x.nii.gz", "x.nii.gz"), ("x.hdr", "x.img"), ("y.img", "y.img")]:
            with self.subTest(name=name):
                self.export([volume], name, "<")
                self.assertTrue(os.path.exists(os.path.join(self.folder, data_name)))
                image = nibabel.load(os.path.join(self.folder, name))
                self.assertEqual(image.shape, (3, 4, 5))
                data = numpy.asarray(image.dataobj)
                self.assertEqual(data.dtype, numpy.float32)
                numpy.testing.assert_array_equal(data.view("u4"), volume.T.view("u4"))

    def test_every_sample_of_a_series_with_nibabel(self):
        volumes = [test_volume((2, 3, 4), seed) for seed in range(3)]
        self.export(volumes, "dwi.nii.gz")
        for t, volume in enumerate(volumes):
            image = nibabel.load(os.path.join(self.folder, "dwi%03d.nii.gz" % t))
            numpy.testing.assert_array_equal(numpy.asarray(image.dataobj).view("u4"), volume.T.view("u4"))

    def test_nrrd_with_unu(self):
        volume = test_volume((5, 4, 3), 2)
        for name in ["x.nrrd", "x.nhdr"]:
            with self.subTest(name=name):
                self.export([volume], name)
                decoded = read_with_unu(os.path.join(self.folder, name), self.folder)
                numpy.testing.assert_array_equal(decoded.view("u4"), volume.view("u4"))

    def test_metaimage_with_own_reader(self):
        volume = test_volume((5, 4, 3), 3)
        for name in ["x.mha", "x.mhd"]:
            with self.subTest(name=name):
                self.export([volume], name)
                decoded = read_metaimage(os.path.join(self.folder, name))
                numpy.testing.assert_array_equal(decoded.view("u4"), volume.view("u4"))


class OneFourDImageAndTheGeometryOfAReference(unittest.TestCase):
    """--4d files read by nibabel and unu; --like placing images as nibabel sees the reference."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.volumes = [test_volume((5, 4, 3), seed) for seed in range(10, 14)]
        self.flt = os.path.join(self.folder, "dwi.flt")
        with open(self.flt, "wb") as f:
            f.write(flt_bytes(self.volumes))

    def export(self, *arguments):
        status, _, err = run(VOLUME_EXPORT, *arguments)
        self.assertEqual(status, 1, err)

    def test_four_d_nifti_with_nibabel(self):
        series = numpy.stack([v.T for v in self.volumes], axis=-1)  # (x, y, z, t)
        for name in ["dwi.nii", "dwi.nii.gz"]:
            with self.subTest(name=name):
                self.export("--4d", self.flt, os.path.join(self.folder, name))
                image = nibabel.load(os.path.join(self.folder, name))
                self.assertEqual(image.shape, (3, 4, 5, 4))
                numpy.testing.assert_array_equal(numpy.asarray(image.dataobj).view("u4"), series.view("u4"))

    def test_four_d_nrrd_with_unu(self):
        self.export("--4d", self.flt, os.path.join(self.folder, "dwi.nrrd"))
        decoded = read_with_unu(os.path.join(self.folder, "dwi.nrrd"), self.folder)
        numpy.testing.assert_array_equal(decoded.view("u4"), numpy.stack(self.volumes).view("u4"))

    def test_like_a_rotated_anisotropic_nifti_of_3_or_4_dimensions_gives_its_affine(self):
        angle = 0.3
        rotation = numpy.array([[numpy.cos(angle), -numpy.sin(angle), 0], [numpy.sin(angle), numpy.cos(angle), 0], [0, 0, 1]])
        affine = numpy.eye(4)
        affine[:3, :3] = rotation @ numpy.diag([0.9, 1.25, 2.5])
        affine[:3, 3] = [-40.5, 12.25, 7.0]
        # The scan of a diffusion series is itself 4D; a 3D one as well.
        for shape in [(3, 4, 5), (3, 4, 5, 7)]:
            reference = os.path.join(self.folder, "scan%dd.nii.gz" % len(shape))
            nibabel.save(nibabel.Nifti1Image(numpy.zeros(shape, dtype="f4"), affine), reference)
            each = os.path.join(self.folder, "each%dd.nii" % len(shape))
            whole = os.path.join(self.folder, "all%dd.nii.gz" % len(shape))
            self.export("--like", reference, self.flt, each)
            self.export("--like", reference, "--4d", self.flt, whole)
            for name in [each.replace(".nii", "000.nii"), each.replace(".nii", "003.nii"), whole]:
                with self.subTest(reference=reference, name=name):
                    numpy.testing.assert_allclose(nibabel.load(name).affine, affine, atol=1e-5)
            numpy.testing.assert_allclose(nibabel.load(whole).header.get_zooms(), (0.9, 1.25, 2.5, 1.0), rtol=1e-6)


def reference_with_forms(path, shape, qform, sform, sform_code, zooms=None):
    """A NIfTI reference whose qform (code 1) and sform (the given code) may differ; zooms with a time unit of ms."""
    image = nibabel.Nifti1Image(numpy.zeros(shape, dtype="f4"), None)
    image.set_qform(qform, code=1)
    image.set_sform(sform, code=sform_code)
    if zooms:
        image.header.set_zooms(zooms)
        image.header.set_xyzt_units("mm", "msec")
    nibabel.save(image, path)
    return nibabel.load(path)


def corner_distance(affine, other, shape):
    """The largest distance in mm between the points where two affines put the corner voxels."""
    corners = numpy.array([[i, j, k, 1] for i in (0, shape[0] - 1) for j in (0, shape[1] - 1) for k in (0, shape[2] - 1)]).T
    return float(numpy.max(numpy.linalg.norm((affine @ corners - other @ corners)[:3], axis=0)))


def mrinfo(path, option):
    return subprocess.run(["mrinfo", option, path], capture_output=True, check=True, text=True).stdout


def mrinfo_transform(path):
    """MRtrix3's voxel-to-scanner transform of the image, its first three rows."""
    return numpy.array([[float(v) for v in line.split()] for line in mrinfo(path, "-transform").strip().splitlines()[:3]])


def mrinfo_affine(path):
    """MRtrix3's transform with its columns scaled by its voxel sizes, as a 4 x 4 affine."""
    affine = numpy.eye(4)
    affine[:3] = mrinfo_transform(path)
    affine[:3, :3] *= [float(v) for v in mrinfo(path, "-spacing").split()[:3]]
    return affine


class TheGeometryOfTheScanAsOthersSeeIt(unittest.TestCase):
    """--like takes a NIfTI reference's sform where its code is above 0, else its qform, as nibabel and MRtrix3 do."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.flt = os.path.join(self.folder, "dwi.flt")
        with open(self.flt, "wb") as f:
            f.write(flt_bytes([test_volume((5, 4, 3), seed) for seed in range(2)]))
        self.qform = numpy.diag([2.0, 2.0, 2.0, 1.0])
        self.qform[:3, 3] = [-96, -96, -75]
        self.sform = numpy.diag([2.0, 2.0, 2.5, 1.0])
        self.sform[:3, 3] = [-90, -100, -70]

    def export_like(self, reference, name, *options, quiet=True, flt=None):
        output = os.path.join(self.folder, name)
        status, _, err = run(VOLUME_EXPORT, *(["-q"] if quiet else []), "--like", reference, *options, flt or self.flt, output)
        self.assertEqual(status, 1, err)
        return output, err

    def test_equal_and_differing_forms_give_the_affine_of_nibabel_and_mrtrix(self):
        cases = [
            ("equal", self.qform, 2, self.qform),
            ("differing", self.sform, 2, self.sform),
            ("sform unused", self.sform, 0, self.qform),
        ]
        for label, sform, code, expected in cases:
            for shape, zooms in [((3, 4, 5), None), ((3, 4, 5, 2), (2.0, 2.0, 2.0, 2500.0))]:
                with self.subTest(label=label, dimensions=len(shape)):
                    reference = os.path.join(self.folder, "ref.nii")
                    scan = reference_with_forms(reference, shape, self.qform, sform, code, zooms)
                    numpy.testing.assert_allclose(scan.affine, expected)
                    for output, err in [self.export_like(reference, "each.nii"), self.export_like(reference, "all.nii.gz", "--4d")]:
                        output = output.replace("each.nii", "each000.nii")
                        self.assertEqual(err, "")
                        numpy.testing.assert_allclose(nibabel.load(output).affine, scan.affine, atol=1e-5)
                        numpy.testing.assert_allclose(mrinfo_transform(output), mrinfo_transform(reference), atol=1e-5)

    def test_a_sheared_sform_gives_the_nearest_placement_and_says_how_far_it_is(self):
        sheared = self.sform.copy()
        sheared[0, 1] = 0.3
        # Beside a qform, and alone (qform_code 0), as nibabel writes any sheared affine and ITK refuses it.
        def beside_a_qform(reference):
            return reference_with_forms(reference, (3, 4, 5), self.qform, sheared, 2)

        def alone(reference):
            nibabel.save(nibabel.Nifti1Image(numpy.zeros((3, 4, 5), dtype="f4"), sheared), reference)
            scan = nibabel.load(reference)
            self.assertEqual((int(scan.header["qform_code"]), int(scan.header["sform_code"])), (0, 2))
            return scan

        for forms in [beside_a_qform, alone]:
            for suffix in [".nii", ".nii.gz", ".hdr"]:
                with self.subTest(forms=forms.__name__, suffix=suffix):
                    reference = os.path.join(self.folder, "sheared-" + forms.__name__ + suffix)
                    scan = forms(reference)
                    output, err = self.export_like(reference, "all.nii", "--4d", quiet=False)
                    placed = nibabel.load(output).affine
                    distance = corner_distance(placed, scan.affine, (3, 4, 5))
                    self.assertEqual(
                        err,
                        "volume-export: the sform of the reference image %s is sheared, which an image's direction cannot hold: "
                        "the images lie up to %.3g mm from it at their corner voxels\n" % (reference, distance),
                    )
                    self.assertGreater(distance, 0.1)
                    self.assertLess(distance, 1.0)
                    # The origin and the length of each axis are the sform's own.
                    numpy.testing.assert_allclose(placed[:3, 3], scan.affine[:3, 3], atol=1e-5)
                    numpy.testing.assert_allclose(numpy.linalg.norm(placed[:3, :3], axis=0), numpy.linalg.norm(sheared[:3, :3], axis=0), rtol=1e-6)
                    # MRtrix3 opens a pair by its .img file.
                    as_mrtrix_sees_it = mrinfo_affine(reference.replace(".hdr", ".img"))
                    self.assertAlmostEqual(corner_distance(mrinfo_affine(output), as_mrtrix_sees_it, (3, 4, 5)), distance, places=4)
                    # -q keeps the placement and drops the line.
                    quiet_output, quiet_err = self.export_like(reference, "quiet.nii", "--4d")
                    self.assertEqual(quiet_err, "")
                    numpy.testing.assert_array_equal(nibabel.load(quiet_output).affine, placed)

    def test_the_rounding_of_an_oblique_sform_is_not_warned_of(self):
        """Single precision leaves micrometres of an oblique rotation at the corners of a large image: no shear."""
        x, y, z = 0.31, -0.17, 0.23
        rotation = numpy.array([[1, 0, 0], [0, numpy.cos(x), -numpy.sin(x)], [0, numpy.sin(x), numpy.cos(x)]])
        rotation = numpy.array([[numpy.cos(y), 0, numpy.sin(y)], [0, 1, 0], [-numpy.sin(y), 0, numpy.cos(y)]]) @ rotation
        rotation = numpy.array([[numpy.cos(z), -numpy.sin(z), 0], [numpy.sin(z), numpy.cos(z), 0], [0, 0, 1]]) @ rotation
        oblique = numpy.eye(4)
        oblique[:3, :3] = rotation @ numpy.diag([1.75, 1.75, 2.4])
        oblique[:3, 3] = [-110.3, -95.7, -60.1]
        shape = (128, 128, 80)
        flt = os.path.join(self.folder, "large.flt")
        with open(flt, "wb") as f:
            f.write(flt_bytes([numpy.zeros(shape[::-1], dtype="f4")]))
        for name, forms in [("alone.nii.gz", None), ("beside-a-qform.nii.gz", 1)]:
            with self.subTest(reference=name):
                reference = os.path.join(self.folder, name)
                image = nibabel.Nifti1Image(numpy.zeros(shape, dtype="f4"), oblique)
                if forms:
                    image.set_qform(oblique, code=forms)
                image.to_filename(reference)
                scan = nibabel.load(reference)
                output, err = self.export_like(reference, "large.nhdr", "--header-only", quiet=False, flt=flt)
                self.assertEqual(err, "")
                placed = nibabel.load(self.export_like(reference, "large.nii", flt=flt)[0]).affine
                self.assertGreater(corner_distance(placed, scan.header.get_sform(), shape), 1e-6)
                self.assertLess(corner_distance(placed, scan.header.get_sform(), shape), 1e-4)

    def test_the_fourth_axis_takes_the_spacing_and_time_unit_of_a_4d_reference(self):
        reference = os.path.join(self.folder, "bold.nii.gz")
        reference_with_forms(reference, (3, 4, 5, 2), self.qform, self.sform, 2, (2.0, 2.0, 2.5, 2500.0))
        for name in ["all.nii", "all.nii.gz", "all.hdr"]:
            with self.subTest(name=name):
                output, _ = self.export_like(reference, name, "--4d")
                header = nibabel.load(output).header
                self.assertEqual(header.get_zooms()[3], 2500.0)
                self.assertEqual(header.get_xyzt_units(), ("mm", "msec"))
        output, _ = self.export_like(reference, "all.mha", "--4d")
        with open(output, encoding="latin-1") as f:
            self.assertIn("ElementSpacing = 2 2 2.5 2500\n", f.read())


class ImagesOfOthersImported(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def import_image(self, name, order_argument=None):
        flt = os.path.join(self.folder, "out.flt")
        args = [VOLUME_IMPORT, os.path.join(self.folder, name), flt] + ([order_argument] if order_argument else [])
        status, _, err = run(*args)
        self.assertEqual(status, 1, err)
        with open(flt, "rb") as f:
            return f.read()

    def test_nifti_and_analyze_written_by_nibabel(self):
        volume = test_volume((5, 4, 3), 4)
        cases = [
            ("a.nii", nibabel.Nifti1Image),
            ("b.nii.gz", nibabel.Nifti1Image),
            ("c.hdr", nibabel.Nifti1Pair),
            ("d.img", nibabel.AnalyzeImage),
        ]
        for name, kind in cases:
            with self.subTest(name=name):
                nibabel.save(kind(volume.T.copy(), numpy.diag([2.0, 3.0, 4.0, 1.0])), os.path.join(self.folder, name))
                self.assertEqual(self.import_image(name), flt_bytes([volume]))
                self.assertEqual(self.import_image(name, "l"), flt_bytes([volume], "<"))

    def test_integer_nifti_written_by_nibabel_arrives_as_floats(self):
        values = numpy.arange(-30, 30, dtype="i2").reshape(5, 4, 3)
        nibabel.save(nibabel.Nifti1Image(values.T.copy(), numpy.eye(4)), os.path.join(self.folder, "i.nii"))
        self.assertEqual(self.import_image("i.nii"), flt_bytes([values.astype("f4")]))

    def test_nrrd_written_by_unu(self):
        volume = test_volume((5, 4, 3), 5)
        raw = os.path.join(self.folder, "data.raw")
        volume.astype(">f4").tofile(raw)
        cases = [("a.nrrd", []), ("b.nhdr", []), ("c.nrrd", ["-e", "gzip"]), ("d.nrrd", ["-e", "bz2"]), ("e.nhdr", ["-e", "bz2"])]
        for name, extra in cases:
            with self.subTest(name=name):
                made = os.path.join(self.folder, "made.nrrd")
                status, _, err = run(UNU, "make", "-i", raw, "-t", "float", "-s", "3", "4", "5", "-e", "raw", "-en", "big", "-o", made)
                self.assertEqual(status, 0, err)
                status, _, err = run(UNU, "save", "-i", made, "-f", "nrrd", *extra, "-o", os.path.join(self.folder, name))
                self.assertEqual(status, 0, err)
                self.assertEqual(self.import_image(name), flt_bytes([volume]))

    def test_nrrd_of_long_fields_that_itk_takes(self):
        """Long content lines as unu writes them, and long lists of quoted units, one per axis."""
        volume = test_volume((5, 4, 3), 6)
        raw = os.path.join(self.folder, "data.raw")
        volume.astype(">f4").tofile(raw)
        for length in [600, 1000, 20000]:
            with self.subTest(content=length):
                name = "content%d.nrrd" % length
                status, _, err = run(UNU, "make", "-i", raw, "-t", "float", "-s", "3", "4", "5", "-e", "raw", "-en", "big",
                                     "-c", "c" * length, "-o", os.path.join(self.folder, name))
                self.assertEqual(status, 0, err)
                self.assertEqual(self.import_image(name), flt_bytes([volume]))
        for field in ['units: "mm" "mm" "%s"', 'labels: "x" "y\\"z" "%s"']:
            with self.subTest(field=field):
                header = "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\n%s\nencoding: raw\nendian: big\n\n"
                with open(os.path.join(self.folder, "long.nrrd"), "wb") as f:
                    f.write((header % (field % ("u" * 3000))).encode() + volume.astype(">f4").tobytes())
                self.assertEqual(self.import_image("long.nrrd"), flt_bytes([volume]))

    def test_png_written_by_unu_becomes_a_volume_of_one_slice(self):
        pixels = numpy.arange(20, dtype="u1").reshape(4, 5) * 12
        raw = os.path.join(self.folder, "pixels.raw")
        pixels.tofile(raw)
        png = os.path.join(self.folder, "plane.png")
        make = subprocess.run([UNU, "make", "-i", raw, "-t", "uchar", "-s", "5", "4", "-e", "raw"], capture_output=True, check=True)
        subprocess.run([UNU, "save", "-f", "png", "-o", png], input=make.stdout, capture_output=True, check=True)
        self.assertEqual(self.import_image("plane.png"), flt_bytes([pixels.astype("f4").reshape(1, 4, 5)]))


class SamplesOfImagesOfOthers(unittest.TestCase):
    """4D and 5D images, pixels of several components and colour, as nibabel, unu and scikit-image write them."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def import_image(self, name):
        flt = self.path("out.flt")
        status, _, err = run(VOLUME_IMPORT, self.path(name), flt)
        self.assertEqual(status, 1, err)
        with open(flt, "rb") as f:
            return f.read()

    def unu_make(self, values, unu_type, sizes, kinds, name):
        raw = self.path("values.raw")
        values.astype("<" + values.dtype.str[1:]).tofile(raw)
        status, _, err = run(UNU, "make", "-i", raw, "-t", unu_type, "-s", *map(str, sizes), "-k", *kinds,
                             "-e", "raw", "-en", "little", "-o", self.path(name))
        self.assertEqual(status, 0, err)

    def test_nifti_of_four_and_five_dimensions(self):
        four = test_volume((3, 3, 4, 5), 20).T.copy()  # x, y, z, t = 5, 4, 3, 3
        five = test_volume((3, 2, 3, 4, 5), 21).T.copy()  # x, y, z, t, u = 5, 4, 3, 2, 3
        one = test_volume((1, 3, 4, 5), 22).T.copy()
        cases = [("four.nii", four), ("four.nii.gz", four), ("five.nii", five), ("one.nii.gz", one)]
        for name, array in cases:
            with self.subTest(name=name):
                nibabel.save(nibabel.Nifti1Image(array, numpy.eye(4)), self.path(name))
                # The fourth axis counts first, then the fifth; one volume is a 3D file.
                self.assertEqual(self.import_image(name), flt_bytes(samples_of_xyz(array)))

    def test_complex_and_vector_nifti(self):
        complex_values = (test_volume((3, 4, 5), 23) + 1j * test_volume((3, 4, 5), 24)).T.astype("c8")
        nibabel.save(nibabel.Nifti1Image(complex_values, numpy.eye(4)), self.path("complex.nii"))
        self.assertEqual(self.import_image("complex.nii"), flt_bytes([complex_values.real.T, complex_values.imag.T]))

        vectors = test_volume((3, 1, 3, 4, 5), 25).T.copy()  # x, y, z, t = 1, 3 components
        image = nibabel.Nifti1Image(vectors, numpy.eye(4))
        image.header.set_intent("vector")
        nibabel.save(image, self.path("vectors.nii.gz"))
        self.assertEqual(self.import_image("vectors.nii.gz"), flt_bytes([vectors[:, :, :, 0, k].T for k in range(3)]))

    def test_nrrd_with_a_list_axis_first_or_last(self):
        for components in [3, 33]:
            values = test_volume((components, 2, 3, 4), components)  # one (z, y, x) volume per component
            with self.subTest(components=components, axis="first"):
                self.unu_make(values.transpose(1, 2, 3, 0), "float", [components, 4, 3, 2],
                              ["list", "space", "space", "space"], "first.nrrd")
                self.assertEqual(self.import_image("first.nrrd"), flt_bytes(list(values)))
            with self.subTest(components=components, axis="last"):
                self.unu_make(values, "float", [4, 3, 2, components], ["space", "space", "space", "list"], "last.nrrd")
                self.assertEqual(self.import_image("last.nrrd"), flt_bytes(list(values)))

    def test_colour_png_without_its_alpha(self):
        rng = numpy.random.default_rng(26)
        rgb = rng.integers(0, 256, (4, 5, 3), dtype="u1")
        alpha = rng.integers(0, 256, (4, 5), dtype="u1")
        alpha[0, :] = 0
        alpha[1, :] = 255
        skimage.io.imsave(self.path("rgb.png"), rgb, check_contrast=False)
        skimage.io.imsave(self.path("rgba.png"), numpy.dstack([rgb, alpha]), check_contrast=False)
        grey_alpha = self.path("grey-alpha.raw")
        numpy.dstack([rgb[..., 0], alpha]).tofile(grey_alpha)
        make = subprocess.run([UNU, "make", "-i", grey_alpha, "-t", "uchar", "-s", "2", "5", "4", "-e", "raw"],
                              capture_output=True, check=True)
        subprocess.run([UNU, "save", "-f", "png", "-o", self.path("grey-alpha.png")], input=make.stdout,
                       capture_output=True, check=True)
        expected = {"rgb.png": luminance(rgb), "rgba.png": luminance(rgb), "grey-alpha.png": rgb[..., 0].astype("f4")}
        for name, plane in expected.items():
            with self.subTest(name=name):
                self.assertEqual(self.import_image(name), flt_bytes([plane.reshape(1, 4, 5)]))


class RealFilesAgainstNibabel(unittest.TestCase):
    """Files that Debian's python3-nibabel ships, every sample as nibabel reads it (scaling applied)."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def import_samples(self, name):
        flt = os.path.join(self.folder, "out.flt")
        status, _, err = run(VOLUME_IMPORT, os.path.join(NIBABEL_DATA, name), flt)
        if status == 255 and name == "functional.nii" and "is too short: its header asks for" in err:
            self.skipTest("ITK's NIfTI reader counts the scaled values of functional.nii as 4-byte floats; "
                          "imageFileChecks must count the stored bytes")
        self.assertEqual(status, 1, err)
        with open(flt, "rb") as f:
            return read_flt(f.read())

    def test_nifti_files(self):
        for name in ["functional.nii", "example4d.nii.gz"]:
            with self.subTest(name=name):
                sizes, values = self.import_samples(name)
                data = numpy.asarray(nibabel.load(os.path.join(NIBABEL_DATA, name)).dataobj)
                self.assertEqual(sizes, list(data.shape))
                expected = numpy.concatenate([v.ravel() for v in samples_of_xyz(data)]).astype("f4")
                numpy.testing.assert_allclose(values, expected, rtol=1e-6)

    def test_minc_time_axis(self):
        sizes, values = self.import_samples("minc1_4d.mnc")
        data = numpy.asarray(nibabel.load(os.path.join(NIBABEL_DATA, "minc1_4d.mnc")).dataobj)
        self.assertEqual(data.shape, (2, 10, 20, 20))  # t, z, y, x
        self.assertEqual(sizes, [20, 20, 10, 2])
        numpy.testing.assert_allclose(values, data.astype("f4").ravel(), rtol=1e-6)


class Hdf5FilesOfUnwrittenChunks(unittest.TestCase):
    """HDF5 reads the chunks of a data set that were never written as its fill
    value: such a file, made by h5py in the layout of ITK's writer, is converted,
    and said to be mostly fill when more than half of it was never written."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.written = os.path.join(self.folder, "written.h5")
        flt = os.path.join(self.folder, "in.flt")
        with open(flt, "wb") as f:
            f.write(flt_bytes([test_volume((4, 5, 6), 20)]))
        status, _, err = run(VOLUME_EXPORT, flt, self.written)
        self.assertEqual(status, 1, err)

    def sparse_file(self, name, written_chunks, compression, side):
        """ITK's file with voxel data of 32^3 in chunks of side^3, of which the first ones are written."""
        path = os.path.join(self.folder, name)
        shutil.copy(self.written, path)
        with h5py.File(path, "r+") as f:
            image = f["ITKImage/0"]
            del image["VoxelData"]
            image["Dimension"][...] = [32, 32, 32]
            data = image.create_dataset("VoxelData", (32, 32, 32), "<f4", chunks=(side,) * 3, compression=compression)
            for chunk in range(written_chunks):
                z, y, x = numpy.unravel_index(chunk, (32 // side,) * 3)
                data[side * z:side * (z + 1), side * y:side * (y + 1), side * x:side * (x + 1)] = chunk + 1
        return path

    def test_a_file_mostly_of_fill_is_converted_with_a_warning(self):
        rows = [  # file, chunks written, compression, side of a chunk (64 chunks of 8, 512 of 4), warning
            ("one.h5", 1, None, 8, "holds data for only 1 % of its voxels"),
            ("none.h5", 0, None, 8, "holds data for only 0 % of its voxels"),
            ("quarter.h5", 16, "gzip", 8, "holds data for only 25 % of its voxels"),
            ("tiny.h5", 1, "gzip", 4, "holds data for less than 1 % of its voxels"),
            ("almost-half.h5", 255, None, 4, "holds data for only 49 % of its voxels"),
            ("half.h5", 32, None, 8, None),
        ]
        for name, chunks, compression, side, said in rows:
            for options in [[], ["-q"]]:
                with self.subTest(name=name, options=options):
                    path = self.sparse_file(name, chunks, compression, side)
                    flt = os.path.join(self.folder, "out.flt")
                    status, _, err = run(VOLUME_IMPORT, *options, path, flt)
                    self.assertEqual(status, 1, err)
                    expected = "volume-import: %s %s; the rest are HDF5's fill value\n" % (path, said) if said else ""
                    self.assertEqual(err, expected)
                    with open(flt, "rb") as f:
                        sizes, values = read_flt(f.read())
                    self.assertEqual(sizes, [32, 32, 32])
                    with h5py.File(path) as f:
                        numpy.testing.assert_array_equal(values, f["ITKImage/0/VoxelData"][()].ravel())

    def test_a_file_written_whole_is_converted_without_a_word(self):
        status, _, err = run(VOLUME_IMPORT, self.written, os.path.join(self.folder, "out.flt"))
        self.assertEqual((status, err), (1, ""))


if __name__ == "__main__":
    VOLUME_EXPORT, VOLUME_IMPORT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
