"""Times volume-export and volume-import side by side with what a user would
otherwise reach for, on data generated here with fixed seeds, checks that
every contender's output agrees with ours, and prints one table with the
machine it ran on, then the targets.

Compressed tasks take a diffusion-like series that compresses as real data
do (make_dwi_series.py); uncompressed ones a series of random floats.

Usage: benchmark.py BUILD_FOLDER [RUNS]   (bench/run sets it all up)
"""
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

import nibabel
import numpy

import make_dwi_series

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
UNU = shutil.which("teem-unu") or "unu"
DWI_SIZES = (128, 128, 60, 65)
T1_SIZES = (256, 256, 150)
INT16_SERIES_SIZES = (96, 96, 60, 33)
LARGE_SAMPLES = 520  # of 128 x 128 x 60: a 2 GB series
# The floor of a swapping export: pread, byte swap, write, on every core.
SWAPPING_COPY = "pread, swap, write (floor)"
CORES = os.cpu_count()
LIBDEFLATE_GZIP = "libdeflate-gzip -6, %d files at once" % CORES
LIBDEFLATE_GZIP_4D = "libdeflate-gzip -6 (one file, one core)"
LIBDEFLATE_GUNZIP = "libdeflate-gunzip -c into a file"
PIGZ = "pigz -p %d -6" % CORES
IGZIP = "igzip -d -c into a file"
BZIP2 = "bzip2 -dc into a file"
ZLIB_FLOOR = "zlib inflate with ISA-L into a file (floor)"
UNU_RAW = "unu save -f nrrd -e raw"
# Contenders whose outputs are not images of the data: floors and
# decompressors.
NOT_COMPARED = ("cp (floor)", SWAPPING_COPY, LIBDEFLATE_GUNZIP, IGZIP, BZIP2, ZLIB_FLOOR, UNU_RAW)


def write_flt(path, sizes, data):
    with open(path, "wb") as f:
        numpy.array([len(sizes)] + list(sizes) + [4, int(numpy.prod(sizes))], dtype=">u4").tofile(f)
        data.astype(">f4").tofile(f)


def make_data(folder, build):
    rng = numpy.random.default_rng(20261216)
    nx, ny, nz, nt = DWI_SIZES
    write_flt(os.path.join(folder, "dwi.flt"), DWI_SIZES, rng.random((nt, nz, ny, nx), dtype="f4") * 1000)
    with open(os.path.join(folder, "dwi.mih"), "w") as f:
        # How MRtrix3 reads the FLT file in place: its header, then the data 28 bytes in.
        f.write("mrtrix image\ndim: %d,%d,%d,%d\nvox: 1,1,1,1\nlayout: +0,+1,+2,+3\n"
                "datatype: Float32BE\nfile: dwi.flt 28\n" % DWI_SIZES)
    write_flt(os.path.join(folder, "tiny.flt"), (2, 2, 2), numpy.arange(8, dtype="f4"))
    t1 = rng.random(T1_SIZES[::-1], dtype="f4") * 1000  # (z, y, x)
    nibabel.save(nibabel.Nifti1Image(t1.T, numpy.eye(4)), os.path.join(folder, "t1.nii"))
    with open(os.path.join(folder, "t1.nrrd"), "wb") as f:
        f.write(b"NRRD0004\ntype: float\ndimension: 3\nsizes: %d %d %d\nendian: little\nencoding: raw\n\n" % T1_SIZES)
        t1.astype("<f4").tofile(f)
    series = rng.integers(-1000, 3000, INT16_SERIES_SIZES, dtype="i2")  # (x, y, z, t)
    nibabel.save(nibabel.Nifti1Image(series, numpy.eye(4)), os.path.join(folder, "dwi-int16.nii"))
    for t in range(INT16_SERIES_SIZES[3]):
        with open(os.path.join(folder, "sample%03d.nrrd" % t), "wb") as f:
            f.write(b"NRRD0004\ntype: float\ndimension: 3\nsizes: %d %d %d\nendian: little\nencoding: raw\n\n"
                    % INT16_SERIES_SIZES[:3])
            series[..., t].T.astype("<f4").tofile(f)
    with open(os.path.join(folder, "large.flt"), "wb") as f:
        sizes = DWI_SIZES[:3] + (LARGE_SAMPLES,)
        numpy.array([4] + list(sizes) + [4, int(numpy.prod(sizes))], dtype=">u4").tofile(f)
        sample = numpy.zeros(DWI_SIZES[:3], dtype=">f4")
        for t in range(LARGE_SAMPLES):
            sample.fill(t)
            sample.tofile(f)
    make_compressed_data(folder, build)


def make_compressed_data(folder, build):
    """The diffusion-like series as an FLT file, as the uncompressed NIfTI
    files that compressors are given (one per sample, and one 4D file), and
    as a 4D .nii.gz of one gzip member, as gzip, FSL and nibabel write it."""
    make_dwi_series.main(os.path.join(folder, "dwi-like.flt"), *DWI_SIZES)
    with open(os.path.join(folder, "dwi-like.mih"), "w") as f:
        f.write("mrtrix image\ndim: %d,%d,%d,%d\nvox: 1,1,1,1\nlayout: +0,+1,+2,+3\n"
                "datatype: Float32BE\nfile: dwi-like.flt 28\n" % DWI_SIZES)
    export = os.path.join(build, "volume-export")
    os.makedirs(os.path.join(folder, "nii"))
    for arguments in (["dwi-like.flt", "nii/dwi.nii"], ["--4d", "dwi-like.flt", "dwi4d.nii"],
                      ["--4d", "dwi-like.flt", "dwi4d-ours.nii.gz"]):
        subprocess.run([export, "-q", "--posix-exit"] + arguments, cwd=folder, check=True)
    with open(os.path.join(folder, "dwi4d-gzip.nii.gz"), "wb") as f:
        subprocess.run(["libdeflate-gzip", "-6", "-c", "dwi4d.nii"], cwd=folder, check=True, stdout=f)
    make_compressed_import_data(folder)


def make_compressed_import_data(folder):
    """The diffusion-like series as teem writes it compressed, gzip and
    bzip2 NRRD files with their data attached, and again with their data
    apart (the same bytes, which the decompressors are given); and as a
    MetaImage file of one zlib stream, as ITK writes it compressed, with
    the offset of its stream for the floor."""
    nx, ny, nz, nt = DWI_SIZES
    subprocess.run([UNU, "make", "-h", "-i", "dwi-like.flt", "-bs", "28", "-t", "float", "-s", str(nx), str(ny),
                    str(nz), str(nt), "-en", "big", "-e", "raw", "-o", "dwi-like.nhdr"], cwd=folder, check=True)
    for encoding in ("gzip", "bzip2"):
        for suffix in (".nrrd", ".nhdr"):
            subprocess.run([UNU, "save", "-f", "nrrd", "-e", encoding, "-i", "dwi-like.nhdr",
                            "-o", "dwi4d-%s%s" % (encoding, suffix)], cwd=folder, check=True)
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


def contenders(build):
    """Per task: a key, a title, and (contender, command writing into the folder $OUT)."""
    export = os.path.join(build, "volume-export")
    imp = os.path.join(build, "volume-import")
    ours_export = export + " -q --posix-exit %s dwi.flt $OUT/dwi.%s"
    ours_compressed = export + " -q --posix-exit %s dwi-like.flt $OUT/%s"
    numpy_export = PYTHON + " " + os.path.join(HERE, "numpy_export.py") + " %s $OUT/%s"
    numpy_import = PYTHON + " " + os.path.join(HERE, "numpy_import.py") + " %s $OUT/%s"
    mrconvert = "mrconvert -quiet dwi.mih $OUT/dwi.%s"
    nx, ny, nz, nt = DWI_SIZES
    # unu make -h names its data file relative to the header, which so
    # stands beside the FLT file.
    unu = (f"{UNU} make -h -i dwi.flt -bs 28 -t float -s {nx} {ny} {nz} {nt} -en big -e raw -o dwi.nhdr"
           f" && {UNU} dice -i dwi.nhdr -a 3 -ff %03d.nrrd -o $OUT/dwi && rm dwi.nhdr")
    cp = "cp %s $OUT/copy"
    return [
        ("start-up", "export 2x2x2 FLT to .nrrd", [
            ("volume-export", export + " -q --posix-exit tiny.flt $OUT/tiny.nrrd"),
            ("unu make", f"{UNU} make -i tiny.flt -bs 24 -t float -s 2 2 2 -en big -e raw -o $OUT/tiny.nrrd"),
            ("numpy+nibabel", numpy_export % ("tiny.flt", "tiny.nrrd")),
        ]),
        ("export .nrrd", "export 255 MB FLT series to .nrrd", [
            ("volume-export", ours_export % ("", "nrrd")),
            ("numpy+nibabel", numpy_export % ("dwi.flt", "dwi.nrrd")),
            ("unu make -h, unu dice", unu),
            ("cp (floor)", cp % "dwi.flt"),
        ]),
        ("export .nii", "export 255 MB FLT series to .nii", [
            ("volume-export", ours_export % ("", "nii")),
            ("numpy+nibabel", numpy_export % ("dwi.flt", "dwi.nii")),
            ("mrconvert (one 4D file)", mrconvert % "nii"),
            ("cp (floor)", cp % "dwi.flt"),
            (SWAPPING_COPY, os.path.join(build, "swapping-copy") + " dwi.flt $OUT"),
        ]),
        ("export .nii.gz", "export 255 MB diffusion-like series to .nii.gz", [
            ("volume-export", ours_compressed % ("", "dwi.nii.gz")),
            ("volume-export --threads 1", ours_compressed % ("--threads 1", "dwi.nii.gz")),
            ("numpy+nibabel", numpy_export % ("dwi-like.flt", "dwi.nii.gz")),
            ("mrconvert (one 4D file)", "mrconvert -quiet dwi-like.mih $OUT/dwi.nii.gz"),
            (LIBDEFLATE_GZIP, "printf '%%s\\n' nii/*.nii | xargs -P %d -I{} sh -c "
                              "\"libdeflate-gzip -6 -c {} > $OUT/\\$(basename {}).gz\"" % CORES),
            (PIGZ, "for f in nii/*.nii; do pigz -p %d -6 -c $f > $OUT/$(basename $f).gz; done" % CORES),
        ]),
        ("export .nii.gz --4d", "export 255 MB diffusion-like series to one 4D .nii.gz", [
            ("volume-export --4d", ours_compressed % ("--4d", "dwi4d.nii.gz")),
            ("mrconvert", "mrconvert -quiet dwi-like.mih $OUT/dwi4d.nii.gz"),
            (LIBDEFLATE_GZIP_4D, "libdeflate-gzip -6 -c dwi4d.nii > $OUT/dwi4d.nii.gz"),
            (PIGZ, "pigz -p %d -6 -c dwi4d.nii > $OUT/dwi4d.nii.gz" % CORES),
        ]),
        ("import .nii", "import 39 MB .nii volume", [
            ("volume-import", imp + " -q --posix-exit t1.nii $OUT/t1.flt"),
            ("numpy+nibabel", numpy_import % ("t1.nii", "t1.flt")),
            ("cp (floor)", cp % "t1.nii"),
        ]),
        ("import .nrrd", "import 39 MB .nrrd volume", [
            ("volume-import", imp + " -q --posix-exit t1.nrrd $OUT/t1.flt"),
            ("numpy+nibabel", numpy_import % ("t1.nrrd", "t1.flt")),
            ("cp (floor)", cp % "t1.nrrd"),
        ]),
        ("import 4D int16", "import 36 MB 4D int16 .nii (96x96x60x33)", [
            ("volume-import", imp + " -q --posix-exit dwi-int16.nii $OUT/dwi.flt"),
            ("numpy+nibabel", numpy_import % ("dwi-int16.nii", "dwi.flt")),
        ]),
        ("import series", "import a series of 33 .nrrd files", [
            ("volume-import", imp + " -q --posix-exit sample.nrrd $OUT/dwi.flt"),
            ("numpy+nibabel", numpy_import % ("sample.nrrd", "dwi.flt")),
        ]),
    ] + compressed_import_contenders(build, numpy_import)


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


# Uncompressed imports, read a sample at a time, each against its floor:
# the stored values read, swapped to big-endian floats and written.
IMPORT_FLOOR = "read, swap, write (floor)"
HCP_SIZES = (145, 174, 145, 288)  # a Human-Connectome-sized diffusion series: 4.2 GB of floats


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


def output_folder(data, task, name):
    return os.path.join(data, "out", "%d-%s" % (task, name.split()[0].replace("+", "-")))


def time_task(data, task, commands, runs):
    """Median wall time and mean CPU time (user + system) of each command, from hyperfine."""
    report = os.path.join(data, "hyperfine-%d.json" % task)
    folders = [output_folder(data, task, name) for name, _ in commands]
    args = ["hyperfine", "--shell=bash", "--style=none", "--warmup", "1", "--runs", str(runs),
            "--prepare", "rm -rf %s; mkdir -p %s" % (" ".join(folders), " ".join(folders)),
            "--export-json", report]
    args += ["OUT=%s; %s" % (folder, command) for folder, (_, command) in zip(folders, commands)]
    subprocess.run(args, cwd=data, check=True, stdout=subprocess.DEVNULL)
    with open(report) as f:
        results = json.load(f)["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


def peak_memory_mib(data, folder, command, runs=3):
    """Median peak resident memory of the command's largest process."""
    peaks = []
    for _ in range(runs):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "bash", "-c", "OUT=%s; %s" % (folder, command)],
                                cwd=data, capture_output=True, text=True, check=True)
        peaks.append(int(result.stderr.strip().splitlines()[-1]) / 1024)
    return statistics.median(peaks)


def values_of(path):
    if path.endswith(".nrrd"):
        decoded = path + ".raw.nhdr"
        subprocess.run([UNU, "save", "-i", path, "-f", "nrrd", "-e", "raw", "-en", "little", "-o", decoded],
                       check=True, capture_output=True)
        with open(decoded) as f:
            fields = dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)
        data = numpy.fromfile(os.path.join(os.path.dirname(path), fields["data file"].strip()), dtype="<f4")
        return data.view("u4")
    if path.endswith(".flt"):
        with open(path, "rb") as f:
            return numpy.frombuffer(f.read(), dtype=">u4")
    return numpy.asarray(nibabel.load(path).dataobj, dtype=numpy.float32).T.ravel().view("u4")


def check_outputs(data, task, commands):
    """Every contender's output agrees with ours, value for value; a single
    4D file is compared with the samples of ours in order."""
    ours = output_folder(data, task, commands[0][0])
    ours_files = sorted(f for f in os.listdir(ours) if not f.endswith(".raw") and ".raw." not in f)
    ours_values = numpy.concatenate([values_of(os.path.join(ours, f)) for f in ours_files])
    for name, _ in commands[1:]:
        if name in NOT_COMPARED:
            continue
        theirs = output_folder(data, task, name)
        files = sorted(f for f in os.listdir(theirs) if not f.endswith(".raw") and ".raw." not in f)
        values = numpy.concatenate([values_of(os.path.join(theirs, f)) for f in files])
        if not numpy.array_equal(values, ours_values):
            sys.exit("%s: the output in %s differs from ours in %s" % (name, theirs, ours))


def machine():
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "?")
    with open("/proc/meminfo") as f:
        memory_gib = int(f.readline().split()[1]) / 2**20
    return "%s, %d cores, %.0f GiB, %s" % (model, os.cpu_count(), memory_gib, platform.platform())


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def export_peaks(data, build):
    """Peak memory of exports measured alone: the 2 GB series one file per
    sample, and both series in one 4D file of each format that streams."""
    export = os.path.join(build, "volume-export") + " -q --posix-exit "
    commands = [("2 GB series, one file per sample", export + "large.flt $OUT/large.nii")]
    for series, flt in (("255 MB series", "dwi.flt"), ("2 GB series", "large.flt")):
        for suffix in (".nii", ".nrrd", ".mha"):
            commands.append(("%s, --4d to %s" % (series, suffix), export + "--4d %s $OUT/dwi4d%s" % (flt, suffix)))
    peaks = []
    for name, command in commands:
        peaks.append((name, peak_memory_mib(data, os.path.join(data, "out", "peak"), command, runs=1)))
        shutil.rmtree(os.path.join(data, "out"))
    return peaks


def main(build, runs=5):
    data = tempfile.mkdtemp(prefix="flt-bench-")
    build = os.path.abspath(build)
    try:
        make_data(data, build)
        make_import_data(data)
        compressed_mib = {name: os.path.getsize(os.path.join(data, name)) / 2**20
                          for name in ("dwi4d-gzip.nii.gz", "dwi4d-ours.nii.gz")}
        rows = []
        for task, (key, title, commands) in enumerate(contenders(build) + import_contenders(build, data)):
            times = time_task(data, task, commands, runs)
            memories = [peak_memory_mib(data, output_folder(data, task, name), command) for name, command in commands]
            check_outputs(data, task, commands)
            for (name, _), (seconds, cpu), mib in zip(commands, times, memories):
                written = folder_bytes(output_folder(data, task, name))
                rows.append((key, title, name, seconds, cpu, mib, written, seconds / times[0][0], mib / memories[0]))
            shutil.rmtree(os.path.join(data, "out"))
            print("measured:", title, file=sys.stderr)
        peaks = export_peaks(data, build)
        imports = import_peaks(data, build)
    finally:
        shutil.rmtree(data)

    print("Machine:", machine(), "\n")
    print("| task | contender | median wall time | CPU time | peak memory | time vs ours | memory vs ours |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for _, title, name, seconds, cpu, mib, _, time_ratio, memory_ratio in rows:
        print("| %s | %s | %s | %s | %.0f MiB | %.2fx | %.2fx |"
              % (title, name, duration(seconds), duration(cpu), mib, time_ratio, memory_ratio))
    print("\nAll outputs agree with volume-export's and volume-import's, value for value.")
    print("Ratios are the contender's figure over ours: above 1 means ours is faster or smaller.\n")
    print("Peak memory of volume-export measured alone:\n")
    for name, mib in peaks:
        print("- %s: %.1f MiB" % (name, mib))
    print()
    print_import_peaks(imports)
    print_targets(rows, peaks, compressed_mib)
    print_import_targets(rows, imports)
    print_compressed_import_targets(rows)


def duration(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 0.1 else "%.3f s" % seconds


def print_targets(rows, peaks, compressed_mib):
    seconds = {(key, name): value for key, _, name, value, _, _, _, _, _ in rows}
    mib = {(key, name): value for key, _, name, _, _, value, _, _, _ in rows}
    written = {(key, name): value for key, _, name, _, _, _, value, _, _ in rows}
    sample_mib = 4 * numpy.prod(DWI_SIZES[:3]) / 2**20
    image_mib = 4 * numpy.prod(DWI_SIZES) / 2**20
    t1_mib = 4 * numpy.prod(T1_SIZES) / 2**20
    series_mib = 4 * numpy.prod(INT16_SERIES_SIZES) / 2**20

    def target(text, ours, limit, unit=""):
        print("- %s: %.3g%s, target at most %.3g%s: %s" % (text, ours, unit, limit, unit,
                                                          "met" if ours <= limit else "MISSED"))

    print("Targets:")
    start_up = seconds["start-up", "volume-export"]
    target("start-up, 2x2x2 export to .nrrd", 1000 * start_up, 20, " ms")
    print("  (teem's unu make beside it: %.1f ms)" % (1000 * seconds["start-up", "unu make"]))
    target(".nii export, its data work (time less the start-up) over pread, swap, write",
           (seconds["export .nii", "volume-export"] - start_up) / seconds["export .nii", SWAPPING_COPY], 1.15)
    print("  (the export over cp of the same file: %.2f; pread, swap, write over cp: %.2f)"
          % (seconds["export .nii", "volume-export"] / seconds["export .nii", "cp (floor)"],
             seconds["export .nii", SWAPPING_COPY] / seconds["export .nii", "cp (floor)"]))
    for key, ours in (("export .nii.gz", "volume-export"), ("export .nii.gz --4d", "volume-export --4d")):
        target("%s over %s of the same bytes" % (key, LIBDEFLATE_GZIP),
               seconds[key, ours] / seconds["export .nii.gz", LIBDEFLATE_GZIP], 1.1)
        target("%s over numpy+nibabel's (one file per sample)" % key,
               seconds[key, ours] / seconds["export .nii.gz", "numpy+nibabel"], 0.3)
    target("export .nii.gz, its bytes over libdeflate-gzip -6's", written["export .nii.gz", "volume-export"]
           / written["export .nii.gz", LIBDEFLATE_GZIP], 1.01)
    target("export .nii.gz --4d, its bytes over libdeflate-gzip -6's", written["export .nii.gz --4d", "volume-export --4d"]
           / written["export .nii.gz --4d", LIBDEFLATE_GZIP_4D], 1.01)
    for key, file in (("import .nii.gz", "dwi4d-gzip.nii.gz"), ("import .nii.gz of volume-export", "dwi4d-ours.nii.gz")):
        target("%s over %s" % (key, LIBDEFLATE_GUNZIP), seconds[key, "volume-import"] / seconds[key, LIBDEFLATE_GUNZIP], 1.3)
        target("%s, peak memory (image + compressed file + 40 MiB)" % key, mib[key, "volume-import"],
               image_mib + compressed_mib[file] + 40, " MiB")
    for key in ("export .nrrd", "export .nii", "export .nii.gz"):
        target(key + ", peak memory (2 samples + 40 MiB)", mib[key, "volume-export"], 2 * sample_mib + 40, " MiB")
    for name, peak in peaks:
        if "--4d" in name:
            target(name + ", peak memory (2 samples + 40 MiB)", peak, 2 * sample_mib + 40, " MiB")
        else:
            target(name + ", peak memory", peak, 100, " MiB")
    target("import .nii, peak memory (image + 40 MiB)", mib["import .nii", "volume-import"], t1_mib + 40, " MiB")
    for key in ("import 4D int16", "import series"):
        target(key + ", peak memory (float data + 40 MiB)", mib[key, "volume-import"], series_mib + 40, " MiB")


def print_compressed_import_targets(rows):
    """Compressed files are imported as their data are inflated, once, in a
    pass that is also the check: at the speed of the inflater, in the
    memory of a sample."""
    seconds = {(key, name): value for key, _, name, value, _, _, _, _, _ in rows}
    mib = {(key, name): value for key, _, name, _, _, value, _, _, _ in rows}
    sample_mib = 4 * numpy.prod(DWI_SIZES[:3]) / 2**20
    limits = (("import .nii.gz", IGZIP, 1.1), ("import gzip .nrrd", IGZIP, 1.1),
              ("import compressed .mha", ZLIB_FLOOR, 1.1), ("import bzip2 .nrrd", BZIP2, 1.0))
    for key, floor, limit in limits:
        ratio = seconds[key, "volume-import"] / seconds[key, floor]
        print("- %s over %s: %.3g, target at most %.3g: %s" % (key, floor, ratio, limit,
                                                             "met" if ratio <= limit else "MISSED"))
    print("  (import .nii.gz of volume-export over %s: %.3g)"
          % (IGZIP, seconds["import .nii.gz of volume-export", "volume-import"]
             / seconds["import .nii.gz of volume-export", IGZIP]))
    for key in ("import .nii.gz", "import .nii.gz of volume-export", "import gzip .nrrd", "import bzip2 .nrrd",
                "import compressed .mha"):
        peak = mib[key, "volume-import"]
        print("- %s, peak memory: %.0f MiB, target at most %.0f MiB (1 sample + 40 MiB): %s"
              % (key, peak, sample_mib + 40, "met" if peak <= sample_mib + 40 else "MISSED"))


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:3]))
