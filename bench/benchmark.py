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
import subprocess
import sys
import tempfile
import time

import nibabel
import numpy

import make_dwi_series
from import_rows import (compressed_import_contenders, import_contenders, import_peaks, make_compressed_import_data,
                         make_import_data, print_compressed_import_targets, print_import_peaks, print_import_targets)
from measuring import (CORES, DWI_SIZES, HERE, INT16_SERIES_SIZES, LARGE_SAMPLES, LIBDEFLATE_GUNZIP, LIBDEFLATE_GZIP,
                       LIBDEFLATE_GZIP_4D, MIN_RUNS, NOT_COMPARED, PIGZ, PYTHON, SWAPPING_COPY, T1_SIZES, UNU,
                       peak_memory_mib, peak_memory_runs)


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


def output_folder(data, task, name):
    return os.path.join(data, "out", "%d-%s" % (task, name.split()[0].replace("+", "-")))


def time_task(data, task, commands, runs):
    """Median wall time and mean CPU time (user + system) of each command,
    from hyperfine: up to RUNS runs after a warm-up, at least MIN_RUNS."""
    report = os.path.join(data, "hyperfine-%d.json" % task)
    folders = [output_folder(data, task, name) for name, _ in commands]
    args = ["hyperfine", "--shell=bash", "--style=none", "--warmup", "1", "--min-runs", str(min(runs, MIN_RUNS)),
            "--max-runs", str(runs),
            "--prepare", "rm -rf %s; mkdir -p %s" % (" ".join(folders), " ".join(folders)),
            "--export-json", report]
    args += ["OUT=%s; %s" % (folder, command) for folder, (_, command) in zip(folders, commands)]
    subprocess.run(args, cwd=data, check=True, stdout=subprocess.DEVNULL)
    with open(report) as f:
        results = json.load(f)["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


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
        started = time.monotonic()
        make_data(data, build)
        make_import_data(data)
        print("made the data (%.0f s)" % (time.monotonic() - started), file=sys.stderr)
        compressed_mib = {name: os.path.getsize(os.path.join(data, name)) / 2**20
                          for name in ("dwi4d-gzip.nii.gz", "dwi4d-ours.nii.gz")}
        rows = []
        for task, (key, title, commands) in enumerate(contenders(build) + import_contenders(build, data)):
            started = time.monotonic()
            times = time_task(data, task, commands, runs)
            memories = [peak_memory_mib(data, output_folder(data, task, name), command, peak_memory_runs(seconds))
                        for (name, command), (seconds, _) in zip(commands, times)]
            check_outputs(data, task, commands)
            for (name, _), (seconds, cpu), mib in zip(commands, times, memories):
                written = folder_bytes(output_folder(data, task, name))
                rows.append((key, title, name, seconds, cpu, mib, written, seconds / times[0][0], mib / memories[0]))
            shutil.rmtree(os.path.join(data, "out"))
            print("measured: %s (%.0f s)" % (title, time.monotonic() - started), file=sys.stderr)
        started = time.monotonic()
        peaks = export_peaks(data, build)
        imports = import_peaks(data, build)
        print("measured the peaks alone (%.0f s)" % (time.monotonic() - started), file=sys.stderr)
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


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:3]))
