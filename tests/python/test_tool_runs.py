"""volume_export and volume_import run in the Python process: the same
statuses, texts and files as the programs, and the process's signal
handling as it was."""

import os
import subprocess
import sys
import textwrap

import nibabel
import numpy
import pytest

import flt
from conftest import special_values, tool, write_flt

ROWS = [
    ("volume-export", ["--4d", "-q", "dwi.flt", "out.nii"]),
    ("volume-export", ["dwi.flt", "out.nrrd", "l"]),
    ("volume-export", ["--posix-exit", "--like", "scan.nii", "dwi.flt", "out.nii.gz"]),
    ("volume-export", ["missing.flt", "out.nii"]),
    ("volume-export", ["--bogus", "dwi.flt", "out.nii"]),
    ("volume-export", ["dwi.flt"]),
    ("volume-import", ["scan.nii", "back.flt", "l"]),
    ("volume-import", ["--posix-exit", "-q", "scan.nii", "back.flt"]),
    ("volume-import", ["dwi.flt", "back.flt"]),
]


def inputs(folder):
    write_flt(folder / "dwi.flt", special_values((4, 3, 2, 3)))
    nibabel.save(nibabel.Nifti1Image(special_values((4, 3, 2)), numpy.diag([2.0, 2, 3, 1])), str(folder / "scan.nii"))


def files_of(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.iterdir()) if path.is_file()}


@pytest.mark.parametrize("name,words", ROWS, ids=[" ".join([n] + w) for n, w in ROWS])
def test_a_run_in_process_is_the_programs_run(tmp_path, monkeypatch, name, words):
    by_program, in_process = tmp_path / "program", tmp_path / "in-process"
    for folder in (by_program, in_process):
        folder.mkdir()
        inputs(folder)
    monkeypatch.delenv("FLT_POSIX_EXIT", raising=False)
    monkeypatch.chdir(by_program)
    program = subprocess.run([name] + words, executable=tool(name), capture_output=True, text=True,
                             env=dict(os.environ, ITK_AUTOLOAD_PATH=""))
    monkeypatch.chdir(in_process)
    run = (flt.volume_export if name == "volume-export" else flt.volume_import)(*words, check=False)

    assert run == flt.ToolRun(program.returncode, program.stdout, program.stderr.rstrip("\n"))
    assert files_of(in_process) == files_of(by_program)


def test_a_failed_run_raises_with_the_tools_message(in_tmp):
    with pytest.raises(flt.FltError) as refused:
        flt.volume_export("missing.flt", "out.nii")
    assert str(refused.value) == subprocess.run([tool("volume-export"), "missing.flt", "out.nii"],
                                                capture_output=True, text=True).stderr.rstrip("\n")
    assert flt.volume_export("missing.flt", "out.nii", check=False).status == 255


INTERRUPTED_AFTER_A_RUN = textwrap.dedent("""
    import os, signal, sys
    import numpy, flt
    flt.save("v.flt", numpy.ones((2, 2, 2)))
    flt.volume_export("-q", "v.flt", "v.nii")
    try:
        os.kill(os.getpid(), signal.SIGINT)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
""")


def test_python_keeps_its_signal_handling_after_a_run(in_tmp):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_AFTER_A_RUN], capture_output=True, text=True)
    assert done.stdout.strip() == "KeyboardInterrupt", done.stderr
