"""The nipype interfaces of both tools, and the example workflow that
converts several files with nipype's MultiProc plugin."""

import os
import pathlib
import subprocess
import sys

import nibabel
import numpy

os.environ.setdefault("NIPYPE_NO_ET", "1")

import flt  # noqa: E402
from flt.nipype_interfaces import VolumeExport, VolumeImport  # noqa: E402
from conftest import BUILD, bits, run_tool  # noqa: E402

WORKFLOW = pathlib.Path(__file__).resolve().parents[2] / "examples" / "nipype-workflow.py"


def tools_in_path():
    return dict(os.environ, PATH=str(BUILD) + os.pathsep + os.environ["PATH"], ITK_AUTOLOAD_PATH="",
                NIPYPE_NO_ET="1", HOME=os.getcwd())


def series_with_table(name, seed):
    values = numpy.random.default_rng(seed).uniform(0, 1000, size=(4, 3, 2, 3)).astype(numpy.float32)
    flt.save(name + ".flt", values)
    pathlib.Path(name + ".bval").write_text("0 1000 2000\n")
    pathlib.Path(name + ".bvec").write_text("0 1 0\n0 0 0.6\n0 0 0.8\n")
    pathlib.Path(name + ".bframe").write_text("determinant: negative\n")
    return values


def test_the_interfaces_give_the_tools_command_lines(in_tmp):
    series_with_table("dwi", 1)
    export = VolumeExport(in_file="dwi.flt", four_d=True, threads=2, byte_order="b")
    assert export.cmdline == "volume-export --posix-exit --4d --quiet --threads 2 dwi.flt dwi.nii.gz b"
    imported = VolumeImport(in_file="dwi.flt", out_file="x.flt", no_grad=True)
    assert imported.cmdline == "volume-import --posix-exit --no-grad --quiet dwi.flt x.flt"


def test_the_interfaces_run_the_tools_and_name_their_files(in_tmp, monkeypatch):
    monkeypatch.setenv("PATH", tools_in_path()["PATH"])
    values = series_with_table("dwi", 2)
    exported = VolumeExport(in_file="dwi.flt", out_file="series.nii").run().outputs
    assert exported.out_files == [str(in_tmp / ("series%03d.nii" % t)) for t in range(3)]
    assert [exported.out_bval, exported.out_bvec, exported.out_bframe] == [
        str(in_tmp / ("series." + suffix)) for suffix in ("bval", "bvec", "bframe")]
    back = VolumeImport(in_file=VolumeExport(in_file="dwi.flt", four_d=True).run().outputs.out_files,
                        out_file="back.flt").run().outputs
    assert back.out_file == str(in_tmp / "back.flt")
    assert numpy.array_equal(bits(flt.open("back.flt")), bits(values))
    assert pathlib.Path(back.out_bvec).read_text() == pathlib.Path("dwi.bvec").read_text()


def test_the_example_workflow_converts_several_files_with_multiproc(in_tmp):
    series = {name: series_with_table(name, seed) for seed, name in enumerate(["a", "b", "c"])}
    done = subprocess.run([sys.executable, str(WORKFLOW), "--out", "results", "--work", "work", "a.flt", "b.flt",
                           "c.flt"], capture_output=True, text=True, env=tools_in_path())
    assert done.returncode == 0, done.stdout + done.stderr
    assert "MultiProc" in done.stdout + done.stderr
    results = in_tmp / "results"
    for name, values in series.items():
        # What the tools give for the same two steps.
        assert run_tool("volume-export", "-q", "--4d", name + ".flt", name + "-direct.nii.gz")[0] == 0
        assert run_tool("volume-import", "-q", name + "-direct.nii.gz", name + "-direct.flt")[0] == 0
        assert (results / "flt" / (name + ".flt")).read_bytes() == (in_tmp / (name + ".flt")).read_bytes()
        assert numpy.array_equal(bits(flt.open(results / "flt" / (name + ".flt"))), bits(values))
        for folder, suffix in [(f, s) for f in ("nifti", "flt") for s in ("bval", "bvec", "bframe")]:
            assert (results / folder / (name + "." + suffix)).read_text() == (
                in_tmp / (name + "-direct." + suffix)).read_text(), (folder, suffix)
        exported = nibabel.load(results / "nifti" / (name + ".nii.gz"))
        assert numpy.array_equal(bits(exported.dataobj), bits(values))
