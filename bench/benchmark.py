"""Times volume-export and volume-import side by side with what a user would
otherwise reach for, on data generated here with fixed seeds, checks that
every contender's output agrees with ours, and prints one table.

Usage: benchmark.py BUILD_FOLDER [RUNS]   (bench/run sets it all up)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import nibabel
import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
UNU = shutil.which("teem-unu") or "unu"
DWI_SIZES = (128, 128, 60, 65)
T1_SIZES = (256, 256, 150)


def make_data(folder):
    rng = numpy.random.default_rng(20261216)
    nx, ny, nz, nt = DWI_SIZES
    with open(os.path.join(folder, "dwi.flt"), "wb") as f:
        numpy.array([4, nx, ny, nz, nt, 4, nx * ny * nz * nt], dtype=">u4").tofile(f)
        (rng.random((nt, nz, ny, nx), dtype="f4") * 1000).astype(">f4").tofile(f)
    with open(os.path.join(folder, "tiny.flt"), "wb") as f:
        numpy.array([3, 2, 2, 2, 4, 8], dtype=">u4").tofile(f)
        numpy.arange(8, dtype=">f4").tofile(f)
    t1 = rng.random(T1_SIZES[::-1], dtype="f4") * 1000  # (z, y, x)
    nibabel.save(nibabel.Nifti1Image(t1.T, numpy.eye(4)), os.path.join(folder, "t1.nii"))
    with open(os.path.join(folder, "t1.nrrd"), "wb") as f:
        f.write(b"NRRD0004\ntype: float\ndimension: 3\nsizes: %d %d %d\nendian: little\nencoding: raw\n\n" % T1_SIZES)
        t1.astype("<f4").tofile(f)


def contenders(build):
    """Per task: a key, a title, and (contender, command writing into the folder $OUT)."""
    export = os.path.join(build, "volume-export")
    imp = os.path.join(build, "volume-import")
    ours_export = export + " dwi.flt $OUT/dwi.%s > /dev/null; [ $? -eq 1 ]"
    numpy_export = PYTHON + " " + os.path.join(HERE, "numpy_export.py") + " %s $OUT/%s"
    numpy_import = PYTHON + " " + os.path.join(HERE, "numpy_import.py") + " %s $OUT/t1.flt"
    nx, ny, nz, nt = DWI_SIZES
    unu = (f"{UNU} make -i dwi.flt -bs 28 -t float -s {nx} {ny} {nz} {nt} -en big -e raw 2> /dev/null"
           f" | {UNU} dice -a 3 -ff %03d.nrrd -o $OUT/dwi")
    dd = "dd if=%s of=$OUT/copy bs=4M status=none"
    return [
        ("export .nrrd", "export 255 MB FLT to .nrrd", [
            ("volume-export", ours_export % "nrrd"),
            ("numpy+nibabel", numpy_export % ("dwi.flt", "dwi.nrrd")),
            ("unu make piped into dice", unu),
            ("dd (floor)", dd % "dwi.flt"),
        ]),
        ("export .nii", "export 255 MB FLT to .nii", [
            ("volume-export", ours_export % "nii"),
            ("numpy+nibabel", numpy_export % ("dwi.flt", "dwi.nii")),
            ("dd (floor)", dd % "dwi.flt"),
        ]),
        ("import .nii", "import 39 MB .nii to FLT", [
            ("volume-import", imp + " t1.nii $OUT/t1.flt > /dev/null; [ $? -eq 1 ]"),
            ("numpy+nibabel", numpy_import % "t1.nii"),
            ("dd (floor)", dd % "t1.nii"),
        ]),
        ("import .nrrd", "import 39 MB .nrrd to FLT", [
            ("volume-import", imp + " t1.nrrd $OUT/t1.flt > /dev/null; [ $? -eq 1 ]"),
            ("numpy+nibabel", numpy_import % "t1.nrrd"),
            ("dd (floor)", dd % "t1.nrrd"),
        ]),
        ("small", "export 2x2x2 FLT to .nrrd", [
            ("volume-export", export + " tiny.flt $OUT/tiny.nrrd > /dev/null; [ $? -eq 1 ]"),
            ("numpy+nibabel", numpy_export % ("tiny.flt", "tiny.nrrd")),
        ]),
    ]


def output_folder(data, task, name):
    return os.path.join(data, "out", "%d-%s" % (task, name.split()[0].replace("+", "-")))


def time_task(data, task, commands, runs):
    """Median wall time of each command, from hyperfine."""
    report = os.path.join(data, "hyperfine-%d.json" % task)
    folders = [output_folder(data, task, name) for name, _ in commands]
    args = ["hyperfine", "--shell=bash", "--style=none", "--warmup", "1", "--runs", str(runs),
            "--prepare", "rm -rf %s; mkdir -p %s" % (" ".join(folders), " ".join(folders)),
            "--export-json", report]
    args += ["OUT=%s; %s" % (folder, command) for folder, (_, command) in zip(folders, commands)]
    subprocess.run(args, cwd=data, check=True, stdout=subprocess.DEVNULL)
    with open(report) as f:
        return [result["median"] for result in json.load(f)["results"]]


def peak_memory_mib(data, folder, command):
    """Median over three runs of the peak resident memory of the command's largest process."""
    peaks = []
    for _ in range(3):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "bash", "-c", "OUT=%s; %s" % (folder, command)],
                                cwd=data, capture_output=True, text=True, check=True)
        peaks.append(int(result.stderr.strip().splitlines()[-1]) / 1024)
    return statistics.median(peaks)


def check_outputs(data, task, commands):
    """Every contender's output agrees with ours, value for value."""
    ours = output_folder(data, task, commands[0][0])
    for name, _ in commands[1:]:
        theirs = output_folder(data, task, name)
        if name.startswith("dd"):
            continue
        for file in sorted(os.listdir(ours)):
            a, b = os.path.join(ours, file), os.path.join(theirs, file)
            if file.endswith(".nrrd"):
                same = subprocess.run([UNU, "diff", "-od", a, b], capture_output=True).returncode == 0
            elif file.endswith(".nii"):
                same = numpy.array_equal(numpy.asarray(nibabel.load(a).dataobj).view("u4"),
                                         numpy.asarray(nibabel.load(b).dataobj).view("u4"))
            else:
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    same = fa.read() == fb.read()
            if not same:
                sys.exit("%s: %s differs from volume-export/-import's %s" % (name, b, a))


def main(build, runs=5):
    data = tempfile.mkdtemp(prefix="flt-bench-")
    try:
        make_data(data)
        rows = []
        for task, (key, title, commands) in enumerate(contenders(os.path.abspath(build))):
            times = time_task(data, task, commands, runs)
            memories = [peak_memory_mib(data, output_folder(data, task, name), command) for name, command in commands]
            check_outputs(data, task, commands)
            for (name, _), seconds, mib in zip(commands, times, memories):
                rows.append((key, title, name, seconds, mib, seconds / times[0], mib / memories[0]))
            print("measured:", title, file=sys.stderr)
    finally:
        shutil.rmtree(data)

    print("| task | contender | median wall time | peak memory | time vs ours | memory vs ours |")
    print("|---|---|---:|---:|---:|---:|")
    for _, title, name, seconds, mib, time_ratio, memory_ratio in rows:
        print("| %s | %s | %.3f s | %.0f MiB | %.2fx | %.2fx |" % (title, name, seconds, mib, time_ratio, memory_ratio))
    print("\nAll outputs agree with volume-export's and volume-import's, value for value.")
    print("Ratios are the contender's figure over ours: above 1 means ours is faster or smaller.\n")
    print_targets(rows)


def print_targets(rows):
    seconds = {(key, name): value for key, _, name, value, _, _, _ in rows}
    mib = {(key, name): value for key, _, name, _, value, _, _ in rows}
    dwi_mib = 4 * (7 + numpy.prod(DWI_SIZES)) / 2**20
    t1_mib = 4 * numpy.prod(T1_SIZES) / 2**20

    def target(text, ours, limit):
        print("- %s: %.2f, target at most %.2f: %s" % (text, ours, limit, "met" if ours <= limit else "MISSED"))

    print("Targets:")
    for key, tool in (("export .nrrd", "volume-export"), ("export .nii", "volume-export"), ("import .nii", "volume-import")):
        target(key + ", wall time over numpy+nibabel's", seconds[key, tool] / seconds[key, "numpy+nibabel"], 1.0)
    target("export .nrrd, wall time over the unu pipeline's",
           seconds["export .nrrd", "volume-export"] / seconds["export .nrrd", "unu make piped into dice"], 0.5)
    for key in ("export .nrrd", "export .nii"):
        target(key + ", peak memory in MiB (FLT file + 40)", mib[key, "volume-export"], dwi_mib + 40)
    target("import .nii, peak memory in MiB (2 x image + 40)", mib["import .nii", "volume-import"], 2 * t1_mib + 40)
    target("export 2x2x2 FLT, wall time over numpy+nibabel's",
           seconds["small", "volume-export"] / seconds["small", "numpy+nibabel"], 0.5)


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:3]))
