"""What the benchmark's rows share: the contenders' names, the sizes of
the data, and the measure of peak memory."""
import os
import shutil
import statistics
import subprocess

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


# Hyperfine times a command as often as fits in 3 seconds, between these
# bounds (the upper one asked for): the slowest contenders take half a
# minute a run, and their noise is a small part of their time. Their peak
# memory, which hardly varies, is measured once.
MIN_RUNS = 3
LONG_COMMAND_SECONDS = 1.0


def peak_memory_runs(seconds):
    return 1 if seconds >= LONG_COMMAND_SECONDS else 3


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
