"""The benchmark's rows of volume-import: the uncompressed imports, read a
sample at a time, against their floor; the compressed ones beside the
decompressors of their data; the peaks of long series."""
import os
import shutil
import subprocess
import sys
import zlib

import nibabel
import numpy

from measuring import (BZIP2, DWI_SIZES, HERE, IGZIP, LARGE_SAMPLES, LIBDEFLATE_GUNZIP, PYTHON, UNU, UNU_RAW,
                       ZLIB_FLOOR, peak_memory_mib)

# Uncompressed imports, read a sample at a time, each against its floor:
# the stored values read, swapped to big-endian floats and written.
IMPORT_FLOOR = "read, swap, write (floor)"
HCP_SIZES = (145, 174, 145, 288)  # a Human-Connectome-sized diffusion series: 4.2 GB of floats


def make_compressed_import_data(folder):
    """The diffusion-like series as teem writes it compressed, gzip and
    bzip2 NRRD files with their data attached, and their data alone (the
    bytes of a detached data file, which the decompressors are given); as a
    MetaImage file of one zlib stream, as ITK writes it compressed, with
    the offset of its stream for the floor; and as a NIfTI pair whose data
    alone were gzipped, one member, as nibabel writes the pair and gzip
    then compresses its .img (the uncompressed 4D .nii there already)."""
    nx, ny, nz, nt = DWI_SIZES
    subprocess.run([UNU, "make", "-h", "-i", "dwi-like.flt", "-bs", "28", "-t", "float", "-s", str(nx), str(ny),
                    str(nz), str(nt), "-en", "big", "-e", "raw", "-o", "dwi-like.nhdr"], cwd=folder, check=True)
    for encoding, suffix in (("gzip", ".gz"), ("bzip2", ".bz2")):
        nrrd = os.path.join(folder, "dwi4d-%s.nrrd" % encoding)
        subprocess.run([UNU, "save", "-f", "nrrd", "-e", encoding, "-i", "dwi-like.nhdr", "-o", nrrd], cwd=folder,
                       check=True)
        # The attached data are the bytes that unu writes into a data file
        # of their own: cut from the file rather than compressed twice.
        with open(nrrd, "rb") as attached, open(os.path.join(folder, "dwi4d-%s.raw%s" % (encoding, suffix)), "wb") as f:
            attached.seek(data_offset_of(nrrd))
            shutil.copyfileobj(attached, f)
    with open(os.path.join(folder, "dwi-like.flt"), "rb") as f:
        values = numpy.frombuffer(f.read()[28:], dtype=">f4").astype("<f4").tobytes()
    stream = zlib.compress(values, 6)
    header = ("ObjectType = Image\nNDims = 4\nDimSize = %d %d %d %d\nElementType = MET_FLOAT\n"
              "ElementByteOrderMSB = False\nCompressedData = True\nCompressedDataSize = %d\n"
              "ElementDataFile = LOCAL\n" % (nx, ny, nz, nt, len(stream))).encode()
    with open(os.path.join(folder, "dwi4d.mha"), "wb") as f:
        f.write(header + stream)
    with open(os.path.join(folder, "dwi4d.mha.offset"), "w") as f:
        f.write(str(len(header)))
    image = nibabel.load(os.path.join(folder, "dwi4d.nii"))
    nibabel.save(nibabel.Nifti1Pair(image.dataobj, image.affine, image.header), os.path.join(folder, "dwi4d-pair.img"))
    subprocess.run(["libdeflate-gzip", "-6", "dwi4d-pair.img"], cwd=folder, check=True)


def compressed_import_contenders(build, numpy_import):
    """The imports of compressed files, each beside the decompressor of its
    data into a file: what any reader of them must do at least."""
    ours = os.path.join(build, "volume-import") + " -q --posix-exit %s $OUT/dwi.flt"
    floor = os.path.join(build, "zlib-inflate-floor")
    gunzips = lambda data: [(IGZIP, "igzip -d -c %s > $OUT/data" % data),
                            (LIBDEFLATE_GUNZIP, "libdeflate-gunzip -c %s > $OUT/data" % data)]
    return [
        ("import .nii.gz", "import 4D .nii.gz of one gzip member (255 MB of data)", [
            ("volume-import", ours % "dwi4d-gzip.nii.gz"),
            ("numpy+nibabel", numpy_import % ("dwi4d-gzip.nii.gz", "dwi.flt")),
        ] + gunzips("dwi4d-gzip.nii.gz")),
        ("import .img.gz", "import 4D NIfTI pair .hdr + .img.gz of one gzip member", [
            ("volume-import", ours % "dwi4d-pair.hdr"),
            ("numpy+nibabel", numpy_import % ("dwi4d-pair.hdr", "dwi.flt")),
        ] + gunzips("dwi4d-pair.img.gz")),
        ("import .nii.gz of volume-export", "import 4D .nii.gz written by volume-export --4d", [
            ("volume-import", ours % "dwi4d-ours.nii.gz"),
        ] + gunzips("dwi4d-ours.nii.gz")),
        ("import gzip .nrrd", "import 4D gzip NRRD written by unu save -e gzip", [
            ("volume-import", ours % "dwi4d-gzip.nrrd"),
            (UNU_RAW, UNU + " save -f nrrd -e raw -i dwi4d-gzip.nrrd -o $OUT/dwi.nrrd"),
        ] + gunzips("dwi4d-gzip.raw.gz")),
        ("import bzip2 .nrrd", "import 4D bzip2 NRRD written by unu save -e bzip2", [
            ("volume-import", ours % "dwi4d-bzip2.nrrd"),
            (BZIP2, "bzip2 -dc dwi4d-bzip2.raw.bz2 > $OUT/data"),
        ]),
        ("import compressed .mha", "import 4D .mha of one zlib stream (CompressedData = True)", [
            ("volume-import", ours % "dwi4d.mha"),
            (ZLIB_FLOOR, "%s dwi4d.mha $(cat dwi4d.mha.offset) $OUT/data" % floor),
        ]),
    ]


def data_offset_of(path):
    if path.endswith(".nrrd"):
        with open(path, "rb") as f:
            return f.read(4096).index(b"\n\n") + 2
    return int(nibabel.load(path).dataobj.offset)


def make_import_data(folder):
    """A 2x2x2 .nii for the start-up of an import, and the 4D series that
    volume-export wrote (dwi4d.nii) as a raw .nrrd too."""
    nibabel.save(nibabel.Nifti1Image(numpy.arange(8, dtype="f4").reshape(2, 2, 2), numpy.eye(4)),
                 os.path.join(folder, "tiny.nii"))
    with open(os.path.join(folder, "dwi4d.nii"), "rb") as nii, open(os.path.join(folder, "dwi4d.nrrd"), "wb") as f:
        f.write(b"NRRD0004\ntype: float\ndimension: 4\nsizes: %d %d %d %d\nendian: little\nencoding: raw\n\n"
                % DWI_SIZES)
        nii.seek(data_offset_of(os.path.join(folder, "dwi4d.nii")))
        shutil.copyfileobj(nii, f)


def import_contenders(build, data):
    imp = os.path.join(build, "volume-import") + " -q --posix-exit "
    numpy_import = PYTHON + " " + os.path.join(HERE, "numpy_import.py") + " %s $OUT/dwi.flt"
    floor = os.path.join(build, "import-floor") + " %s %d $OUT/dwi.flt " + " ".join(map(str, DWI_SIZES))
    rows = [("import start-up", "import 2x2x2 .nii", [
        ("volume-import", imp + "tiny.nii $OUT/tiny.flt"),
        ("numpy+nibabel", PYTHON + " " + os.path.join(HERE, "numpy_import.py") + " tiny.nii $OUT/tiny.flt"),
    ])]
    for suffix in (".nii", ".nrrd"):
        image = "dwi4d" + suffix
        rows.append(("import 4D " + suffix, "import 255 MB 4D %s (128x128x60x65 floats)" % suffix, [
            ("volume-import", imp + image + " $OUT/dwi.flt"),
            ("numpy+nibabel", numpy_import % image),
            (IMPORT_FLOOR, floor % (image, data_offset_of(os.path.join(data, image)))),
        ]))
    rows.append(("import .nii series", "import a series of 65 .nii files (255 MB)", [
        ("volume-import", imp + "nii/dwi.nii $OUT/dwi.flt"),
        ("numpy+nibabel", numpy_import % "nii/dwi.nii"),
    ]))
    return rows


def sample_mib(sizes):
    return 4 * numpy.prod(sizes[:3]) / 2**20


def large_series_peak(data, build, sizes):
    """Peak memory of importing a 4D .nii of these sizes, made here (its
    values left as zeros, in a sparse file) and deleted afterwards; none,
    said on standard error, when the disk lacks room for it and its FLT
    file."""
    image = os.path.join(data, "large4d.nii")
    data_bytes = 4 * int(numpy.prod(sizes))
    free = shutil.disk_usage(data).free
    if free < 2 * data_bytes + 2**30:
        print("skipped: importing a %.1f GB series needs %.1f GB of free disk, %.1f GB free"
              % (data_bytes / 1e9, (2 * data_bytes + 2**30) / 1e9, free / 1e9), file=sys.stderr)
        return None
    header = nibabel.Nifti1Header()
    header.set_data_shape(sizes)
    header.set_data_dtype(numpy.float32)
    header["vox_offset"] = 352
    try:
        with open(image, "wb") as f:
            header.write_to(f)
            f.write(b"\0" * 4)
            f.truncate(352 + data_bytes)
        command = os.path.join(build, "volume-import") + " -q --posix-exit %s $OUT/large.flt" % image
        return peak_memory_mib(data, os.path.join(data, "out", "peak"), command, runs=1)
    finally:
        shutil.rmtree(os.path.join(data, "out"), ignore_errors=True)
        os.remove(image)


def import_peaks(data, build):
    """Peak memory of imports measured alone, with the sample of each: the
    255 MB series as a 4D .nii, a 4D .nrrd and a numbered series, then 2 GB
    and 4.2 GB 4D .nii series made on the fly."""
    imp = os.path.join(build, "volume-import") + " -q --posix-exit "
    peaks = []
    for name, image in (("255 MB series, 4D .nii", "dwi4d.nii"), ("255 MB series, 4D .nrrd", "dwi4d.nrrd"),
                        ("255 MB series, numbered .nii files", "nii/dwi.nii")):
        peak = peak_memory_mib(data, os.path.join(data, "out", "peak"), imp + image + " $OUT/dwi.flt", runs=1)
        peaks.append((name, sample_mib(DWI_SIZES), peak))
        shutil.rmtree(os.path.join(data, "out"))
    for name, sizes in (("2 GB series (128x128x60x%d), 4D .nii" % LARGE_SAMPLES, DWI_SIZES[:3] + (LARGE_SAMPLES,)),
                        ("4.2 GB series (145x174x145x288), 4D .nii", HCP_SIZES)):
        peaks.append((name, sample_mib(sizes), large_series_peak(data, build, sizes)))
    return peaks


def print_import_peaks(peaks):
    print("Peak memory of volume-import measured alone:\n")
    for name, sample, mib in peaks:
        print("- %s: %s (a sample: %.1f MiB)" % (name, "skipped" if mib is None else "%.1f MiB" % mib, sample))
    print()


def print_import_targets(rows, peaks):
    seconds = {(key, name): value for key, _, name, value, _, _, _, _, _ in rows}

    def target(text, ours, limit, unit=""):
        print("- %s: %.3g%s, target at most %.3g%s: %s" % (text, ours, unit, limit, unit,
                                                          "met" if ours <= limit else "MISSED"))

    start_up = seconds["import start-up", "volume-import"]
    target("start-up, 2x2x2 .nii import", 1000 * start_up, 20, " ms")
    for key in ("import 4D .nii", "import 4D .nrrd"):
        target("%s, its data work (time less the start-up) over read, swap, write" % key,
               (seconds[key, "volume-import"] - start_up) / seconds[key, IMPORT_FLOOR], 1.15)
    for name, sample, mib in peaks:
        if mib is not None:
            target("import of the %s, peak memory (a sample + 40 MiB)" % name, mib, sample + 40, " MiB")


def print_compressed_import_targets(rows):
    """Compressed files are imported as their data are inflated, once, in a
    pass that is also the check: at the speed of the inflater, in the
    memory of a sample."""
    seconds = {(key, name): value for key, _, name, value, _, _, _, _, _ in rows}
    mib = {(key, name): value for key, _, name, _, _, value, _, _, _ in rows}
    sample_mib = 4 * numpy.prod(DWI_SIZES[:3]) / 2**20
    limits = (("import .nii.gz", IGZIP, 1.1), ("import .img.gz", IGZIP, 1.1), ("import gzip .nrrd", IGZIP, 1.1),
              ("import compressed .mha", ZLIB_FLOOR, 1.1), ("import bzip2 .nrrd", BZIP2, 1.0))
    for key, floor, limit in limits:
        ratio = seconds[key, "volume-import"] / seconds[key, floor]
        print("- %s over %s: %.3g, target at most %.3g: %s" % (key, floor, ratio, limit,
                                                             "met" if ratio <= limit else "MISSED"))
    print("  (import .nii.gz of volume-export over %s: %.3g)"
          % (IGZIP, seconds["import .nii.gz of volume-export", "volume-import"]
             / seconds["import .nii.gz of volume-export", IGZIP]))
    for key in ("import .nii.gz", "import .nii.gz of volume-export", "import .img.gz", "import gzip .nrrd",
                "import bzip2 .nrrd", "import compressed .mha"):
        peak = mib[key, "volume-import"]
        print("- %s, peak memory: %.0f MiB, target at most %.0f MiB (1 sample + 40 MiB): %s"
              % (key, peak, sample_mib + 40, "met" if peak <= sample_mib + 40 else "MISSED"))
