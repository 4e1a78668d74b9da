"""The values of real DICOM and PNG files, checked by readers that are not ITK.

volume-import must give, value for value, what pydicom (Debian's
python3-pydicom, with dcmtk's dcmdjpeg and dcmdjpls for the compressed
files that pydicom cannot decode) and PIL read, with the modality rescale
applied and colour as ITK's luminance: the DICOM files of pydicom's test data
whose values GDCM gets wrong, those that ITK's GDCM image IO always read
right, and PNG files with an sBIT chunk, made here and libpng's pngtest.png.

Usage: stored_values_test.py VOLUME_IMPORT [TEST...]
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space
from PIL import Image, PngImagePlugin

from flt_values import luminance, read_flt

VOLUME_IMPORT = None
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
PNGTEST = "/usr/share/doc/libpng-dev/examples/pngtest.png"

# Where GDCM gets the values wrong: MONOCHROME1 inverted, RLE colour of 16
# and 32 bits misplaced, single bits made 255, the halves of big-endian
# 32-bit values swapped, RT Dose files without Number of Frames aborting.
CORRECTED = [
    "dicomdirtests/77654033/CR1/6154", "dicomdirtests/77654033/CR2/6247", "dicomdirtests/77654033/CR3/6278",
    "SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit.dcm", "SC_rgb_rle_32bit_2frame.dcm",
    "liver_1frame.dcm", "liver_expb_1frame.dcm", "rtdose_expb.dcm",
    "rtdose_1frame.dcm", "rtdose_expb_1frame.dcm", "rtdose_rle_1frame.dcm",
]

# What ITK's GDCM image IO reads right, and must go on reading: every file
# of the test data that pydicom decodes, but only one of each series of the
# DICOMDIR folders, whose files differ in their values alone, and not
# SC_rgb_jpeg.dcm, whose mixed value representations GDCM takes seconds to
# parse (SC_rgb_jpeg_dcmd.dcm holds the same image).
UNCHANGED = [
    "693_J2KI.dcm", "CT_small.dcm", "ExplVR_BigEnd.dcm", "J2K_pixelrep_mismatch.dcm", "JPEG2000.dcm",
    "MR_small.dcm", "MR_small_RLE.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm", "MR_small_implicit.dcm",
    "MR_small_jp2klossless.dcm", "MR_small_padded.dcm", "SC_jpeg_no_color_transform.dcm",
    "SC_jpeg_no_color_transform_2.dcm", "SC_rgb_dcmtk_+eb+cr.dcm", "SC_rgb_dcmtk_+eb+cy+n1.dcm",
    "SC_rgb_dcmtk_+eb+cy+n2.dcm", "SC_rgb_dcmtk_+eb+cy+np.dcm", "SC_rgb_dcmtk_+eb+cy+s2.dcm",
    "SC_rgb_dcmtk_+eb+cy+s4.dcm", "SC_rgb_gdcm_KY.dcm", "SC_rgb_jpeg_app14_dcmd.dcm",
    "SC_rgb_jpeg_dcmd.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_jpeg_lossy_gdcm.dcm", "SC_rgb_rle.dcm",
    "SC_rgb_rle_2frame.dcm", "SC_rgb_small_odd.dcm", "SC_rgb_small_odd_jpeg.dcm",
    "SC_ybr_full_422_uncompressed.dcm", "image_dfl.dcm", "rtdose.dcm", "rtdose_rle.dcm",
    "dicomdirtests/77654033/CT2/17106", "dicomdirtests/98892001/CT2N/6293", "dicomdirtests/98892001/CT5N/2062",
    "dicomdirtests/98892003/MR1/15820", "dicomdirtests/98892003/MR2/15970", "dicomdirtests/98892003/MR700/4467",
]

# Compressed files that pydicom cannot decode by itself, and the dcmtk
# program that decompresses them for it.
DECOMPRESSED_BY_DCMTK = {
    "JPEG-lossy.dcm": "dcmdjpeg", "JPGExtended.dcm": "dcmdjpeg", "SC_rgb_jpeg_gdcm.dcm": "dcmdjpeg",
    "MR_small_jpeg_ls_lossless.dcm": "dcmdjpls",
}


def pydicom_values(path):
    """The modality values of a DICOM file (colour as its luminance), frame, row and column."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        data = pydicom.dcmread(path)
        pixels = data.pixel_array
    if data.get("SamplesPerPixel", 1) == 3:
        photometric = data.PhotometricInterpretation
        rgb = convert_color_space(pixels, photometric, "RGB") if photometric.startswith("YBR") else pixels
        return luminance(rgb).ravel()
    slope, intercept = float(data.get("RescaleSlope", 1)), float(data.get("RescaleIntercept", 0))
    return (pixels.astype("f8") * slope + intercept).astype("f4").ravel()


class ImportedValues(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def import_values(self, path):
        """Status, standard error and values of an import (None where nothing was written)."""
        flt = os.path.join(self.folder, os.path.basename(path) + ".flt")
        result = subprocess.run([VOLUME_IMPORT, "-q", path, flt], capture_output=True)
        values = None
        if os.path.exists(flt):
            with open(flt, "rb") as f:
                values = read_flt(f.read())[1]
        return result.returncode, result.stderr.decode(errors="replace"), values

    def check_against(self, truths):
        """Imports the files side by side; each must give its true values."""
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            imported = dict(zip(truths, pool.map(self.import_values, truths)))
        for path, truth in truths.items():
            with self.subTest(file=os.path.relpath(path, TEST_FILES)):
                status, err, values = imported[path]
                self.assertEqual(status, 1, err)
                self.assertEqual(values.size, truth.size)
                wrong = numpy.flatnonzero(values != truth)
                self.assertEqual(wrong.size, 0, "first wrong voxel %s" % wrong[:1])


class DicomValues(ImportedValues):
    def test_files_that_gdcm_gets_wrong(self):
        self.check_against({os.path.join(TEST_FILES, name): pydicom_values(os.path.join(TEST_FILES, name))
                            for name in CORRECTED})

    def test_files_that_itk_reads_right(self):
        self.check_against({os.path.join(TEST_FILES, name): pydicom_values(os.path.join(TEST_FILES, name))
                            for name in UNCHANGED})

    def test_made_monochrome1_of_signed_12_bits(self):
        # Negative values, 12 bits stored in 16, rescaled.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            data = pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm"))
        pixels = numpy.random.default_rng(3).integers(-2048, 2048, (data.Rows, data.Columns), dtype=numpy.int16)
        data.PixelData = pixels.astype("<i2").tobytes()
        data.PhotometricInterpretation = "MONOCHROME1"
        data.BitsStored, data.HighBit = 12, 11
        data.RescaleSlope, data.RescaleIntercept = 2, -1024
        path = os.path.join(self.folder, "monochrome1.dcm")
        data.save_as(path)
        truth = pydicom_values(path)
        self.assertEqual(truth.min(), pixels.min() * 2 - 1024)
        self.check_against({path: truth})

    def test_compressed_files_decoded_by_dcmtk(self):
        truths = {}
        for name, decoder in DECOMPRESSED_BY_DCMTK.items():
            decompressed = os.path.join(self.folder, "decompressed-" + name)
            subprocess.run([decoder, os.path.join(TEST_FILES, name), decompressed], capture_output=True, check=True)
            truths[os.path.join(TEST_FILES, name)] = pydicom_values(decompressed)
        self.check_against(truths)

    def test_short_pixel_data_refused_with_the_bytes_missing(self):
        # 8130 of the 8192 bytes that 64 x 64 pixels of 16 bits take.
        short = os.path.join(self.folder, "short.dcm")
        shutil.copyfile(os.path.join(TEST_FILES, "MR_truncated.dcm"), short)
        flt = os.path.join(self.folder, "short.flt")
        result = subprocess.run([VOLUME_IMPORT, short, flt], capture_output=True)
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stdout.decode(), "Now we retrieve size information from %s\n" % short)
        self.assertEqual(result.stderr.decode(),
                         "volume-import: The image file %s is too short: its header asks for 8192 bytes of pixel "
                         "data, but the file holds 8130, 62 bytes too few.\n" % short)
        self.assertFalse(os.path.exists(flt))


def png_with_significant_bits(path, pixels, mode, significant):
    chunks = PngImagePlugin.PngInfo()
    chunks.add(b"sBIT", bytes(significant))
    Image.fromarray(pixels, mode).save(path, pnginfo=chunks)


class PngValues(ImportedValues):
    def test_stored_values_of_files_with_significant_bits(self):
        rng = numpy.random.default_rng(7)
        # Values with their low bits set too, which a shift would lose.
        grey16 = rng.integers(0, 1 << 16, (5, 6), dtype=numpy.uint16)
        grey16[0, 0] = 0xABC0
        rgb8 = rng.integers(0, 256, (4, 3, 3), dtype=numpy.uint8)
        grey8 = rng.integers(0, 256, (3, 7), dtype=numpy.uint8)
        made = {"grey16.png": (grey16, "I;16", [12]), "rgb8.png": (rgb8, "RGB", [5, 6, 5]),
                "grey8.png": (grey8, "L", [3])}
        truths = {}
        for name, (pixels, mode, significant) in made.items():
            path = os.path.join(self.folder, name)
            png_with_significant_bits(path, pixels, mode, significant)
            truths[path] = luminance(pixels).ravel() if pixels.ndim == 3 else pixels.astype("f4").ravel()
        self.assertEqual(truths[os.path.join(self.folder, "grey16.png")][0], 43968)
        if os.path.exists(PNGTEST):  # Debian's minimal images leave out documentation
            truths[PNGTEST] = luminance(numpy.asarray(Image.open(PNGTEST))).ravel()
        self.check_against(truths)


if __name__ == "__main__":
    VOLUME_IMPORT = sys.argv.pop(1)
    unittest.main()
