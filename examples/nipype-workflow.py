#!/usr/bin/env python3
"""A nipype workflow that converts several FLT files at once: each to a 4D
NIfTI image with its gradient table (volume-export --4d, placed like a
reference scan when one is given), and back to an FLT file (volume-import),
the two steps of every file run side by side by nipype's MultiProc plugin.

    examples/nipype-workflow.py --out results a.flt b.flt c.flt
    examples/nipype-workflow.py --like scan.nii.gz --out results dwi-*.flt

results/nifti holds a.nii.gz, a.bval, a.bvec, a.bframe, ...; results/flt
the FLT files read back. On a cluster the same workflow runs each node as a
job through nipype's SLURM or SGE plugin (--plugin SLURM, --plugin-args
"sbatch_args=--time=00:10:00"), from a working folder that the nodes share
(--work). nipype's SLURM plugin names its job scripts after LOGNAME, which
must be set (a login shell sets it; a bare container or a service may not).
"""

import argparse
import os

os.environ.setdefault("NIPYPE_NO_ET", "1")  # no check for a newer nipype over the network

from nipype import MapNode, Node, Workflow  # noqa: E402
from nipype.interfaces.io import DataSink  # noqa: E402

from flt.nipype_interfaces import VolumeExport, VolumeImport  # noqa: E402


def conversion_workflow(flt_files, out_dir, work_dir, like=None):
    export = MapNode(VolumeExport(four_d=True), iterfield=["in_file"], name="export")
    export.inputs.in_file = [os.path.abspath(name) for name in flt_files]
    if like:
        export.inputs.like = os.path.abspath(like)
    reimport = MapNode(VolumeImport(), iterfield=["in_file"], name="reimport")
    sink = Node(DataSink(base_directory=os.path.abspath(out_dir), parameterization=False), name="sink")
    workflow = Workflow(name="flt_conversion", base_dir=os.path.abspath(work_dir))
    workflow.connect([
        (export, reimport, [(("out_files", _first), "in_file")]),
        (export, sink, [("out_files", "nifti.@images"), ("out_bval", "nifti.@bval"), ("out_bvec", "nifti.@bvec"),
                        ("out_bframe", "nifti.@bframe")]),
        (reimport, sink, [("out_file", "flt.@flt"), ("out_bval", "flt.@bval"), ("out_bvec", "flt.@bvec"),
                          ("out_bframe", "flt.@bframe")]),
    ])
    return workflow


def _first(images):
    """The one 4D image of each export."""
    return [files[0] if isinstance(files, list) else files for files in images]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("flt_files", nargs="+")
    parser.add_argument("--out", default="results", help="where the DataSink puts the files (default: results)")
    parser.add_argument("--work", default="work", help="nipype's working folder (default: work)")
    parser.add_argument("--like", help="the scan whose geometry the images get")
    parser.add_argument("--plugin", default="MultiProc", help="nipype's plugin: MultiProc, SLURM, SGE, ...")
    parser.add_argument("--plugin-args", default="n_procs=2",
                        help="the plugin's arguments as KEY=VALUE,... (default: n_procs=2)")
    args = parser.parse_args()
    plugin_args = dict(item.split("=", 1) for item in args.plugin_args.split(",") if item)
    if "n_procs" in plugin_args:
        plugin_args["n_procs"] = int(plugin_args["n_procs"])
    conversion_workflow(args.flt_files, args.out, args.work, args.like).run(plugin=args.plugin,
                                                                         plugin_args=plugin_args)


if __name__ == "__main__":
    main()
