"""Every format checked by programs that are not ITK.

volume-export's images are read with nibabel (NIfTI, Analyze), teem's unu
(NRRD) and a few lines of this file (MetaImage); images written by those
programs go through volume-import and must give the expected FLT bytes.

Usage: independent_readers_test.py VOLUME_EXPORT VOLUME_IMPORT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import nibabel
import numpy

VOLUME_EXPORT = VOLUME_IMPORT = None
UNU = shutil.which("teem-unu") or "unu"  # Debian names teem's unu teem-unu


def flt_bytes(volumes, order=">"):
    """An FLT file of float32 volumes given as (z, y, x) arrays, one per sample."""
    nz, ny, nx = volumes[0].shape
    sizes = [nx, ny, nz] + ([len(volumes)] if len(volumes) > 1 else [])
    count = nx * ny * nz * len(volumes)
    header = numpy.array([len(sizes)] + sizes + [4, count], dtype=order + "u4")
    data = numpy.concatenate([v.ravel() for v in volumes]).astype(order + "f4")
    return header.tobytes() + data.tobytes()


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

    def test_like_a_rotated_anisotropic_nifti_gives_its_affine(self):
        angle = 0.3
        rotation = numpy.array([[numpy.cos(angle), -numpy.sin(angle), 0], [numpy.sin(angle), numpy.cos(angle), 0], [0, 0, 1]])
        affine = numpy.eye(4)
        affine[:3, :3] = rotation @ numpy.diag([0.9, 1.25, 2.5])
        affine[:3, 3] = [-40.5, 12.25, 7.0]
        reference = os.path.join(self.folder, "scan.nii.gz")
        nibabel.save(nibabel.Nifti1Image(numpy.zeros((3, 4, 5), dtype="f4"), affine), reference)

        self.export("--like", reference, self.flt, os.path.join(self.folder, "each.nii"))
        self.export("--like", reference, "--4d", self.flt, os.path.join(self.folder, "all.nii.gz"))
        for name in ["each000.nii", "each003.nii", "all.nii.gz"]:
            with self.subTest(name=name):
                image = nibabel.load(os.path.join(self.folder, name))
                numpy.testing.assert_allclose(image.affine, affine, atol=1e-5)
        all_zooms = nibabel.load(os.path.join(self.folder, "all.nii.gz")).header.get_zooms()
        numpy.testing.assert_allclose(all_zooms, (0.9, 1.25, 2.5, 1.0), rtol=1e-6)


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
        for name, extra in [("a.nrrd", []), ("b.nhdr", []), ("c.nrrd", ["-e", "gzip"])]:
            with self.subTest(name=name):
                made = os.path.join(self.folder, "made.nrrd")
                status, _, err = run(UNU, "make", "-i", raw, "-t", "float", "-s", "3", "4", "5", "-e", "raw", "-en", "big", "-o", made)
                self.assertEqual(status, 0, err)
                status, _, err = run(UNU, "save", "-i", made, "-f", "nrrd", *extra, "-o", os.path.join(self.folder, name))
                self.assertEqual(status, 0, err)
                self.assertEqual(self.import_image(name), flt_bytes([volume]))

    def test_png_written_by_unu_becomes_a_volume_of_one_slice(self):
        pixels = numpy.arange(20, dtype="u1").reshape(4, 5) * 12
        raw = os.path.join(self.folder, "pixels.raw")
        pixels.tofile(raw)
        png = os.path.join(self.folder, "plane.png")
        make = subprocess.run([UNU, "make", "-i", raw, "-t", "uchar", "-s", "5", "4", "-e", "raw"], capture_output=True, check=True)
        subprocess.run([UNU, "save", "-f", "png", "-o", png], input=make.stdout, capture_output=True, check=True)
        self.assertEqual(self.import_image("plane.png"), flt_bytes([pixels.astype("f4").reshape(1, 4, 5)]))


if __name__ == "__main__":
    VOLUME_EXPORT, VOLUME_IMPORT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
