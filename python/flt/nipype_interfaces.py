"""nipype interfaces of volume-export and volume-import.

Each runs the installed tool with --posix-exit (nipype takes status 0 for
success) and --quiet; the tools' options are traits, and the files a run
writes, the gradient table's files beside the output included, are its
outputs:

    from flt.nipype_interfaces import VolumeExport, VolumeImport
    VolumeExport(in_file="dwi.flt", out_file="dwi.nii.gz", four_d=True, like="scan.nii.gz").run()
    VolumeImport(in_file="scan.nii.gz", out_file="dwi.flt").run()

A refused run fails the node with the tool's message on standard error.
"""

import os

from nipype.interfaces.base import (CommandLine, CommandLineInputSpec, File, OutputMultiPath, TraitedSpec, isdefined,
                                    traits)

import flt
from flt import _flt


class _ToolInputSpec(CommandLineInputSpec):
    quiet = traits.Bool(True, usedefault=True, argstr="--quiet",
                        desc="print nothing on standard output; failures still go to standard error")
    byte_order = traits.Enum("b", "l", argstr="%s", position=-1,
                             desc="the byte-order word: 'b' big-endian, 'l' little-endian")


class _TableOutputSpec(TraitedSpec):
    out_bval = File(desc="FSL's b-values beside the output (NAME.bval), when the run writes a table there")
    out_bvec = File(desc="FSL's directions beside the output (NAME.bvec)")
    out_bframe = File(desc="the record of the frame of the directions (NAME.bframe)")


def _table_outputs(outputs, beside):
    """The gradient table's files beside the output, those that are there."""
    for trait, path in zip(("out_bval", "out_bvec", "out_bframe"), _flt.table_files_beside(beside)):
        if os.path.exists(path):
            outputs[trait] = os.path.abspath(path)


class VolumeExportInputSpec(_ToolInputSpec):
    in_file = File(exists=True, mandatory=True, argstr="%s", position=-3, desc="the FLT file")
    out_file = File(argstr="%s", position=-2, name_source=["in_file"], name_template="%s.nii.gz",
                    keep_extension=False, desc="the image; its suffix chooses the format (default NAME.nii.gz)")
    four_d = traits.Bool(argstr="--4d", desc="write all samples into one 4D image file")
    header_only = traits.Bool(argstr="--header-only",
                              desc="write a header (.nhdr, .mhd or .mih) that points into the FLT file's data")
    like = File(exists=True, argstr="--like %s",
                desc="give the images the spacing, origin and direction of this image, whose sizes must match")
    threads = traits.Range(low=1, high=1024, argstr="--threads %d", desc="write up to N samples at once")
    gzip_level = traits.Range(low=1, high=12, argstr="--gzip-level %d", desc="gzip level, 1 to 12 (default 6)")
    bval = File(exists=True, argstr="--bval %s", requires=["bvec"], xor=["grad"],
                desc="FSL's bval file (by default NAME.bval beside NAME.flt)")
    bvec = File(exists=True, argstr="--bvec %s", requires=["bval"], xor=["grad"],
                desc="FSL's bvec file (by default NAME.bvec beside NAME.flt)")
    grad = File(exists=True, argstr="--grad %s", xor=["bval", "bvec"], desc="the table as MRtrix's file")
    export_grad = File(argstr="--export-grad %s", desc="write the table as MRtrix's file")


class VolumeExportOutputSpec(_TableOutputSpec):
    out_files = OutputMultiPath(File(exists=True),
                                desc="the images written: one, or one per sample (NAME000.nii.gz, ...)")
    out_grad = File(desc="MRtrix's table, with export_grad")


class VolumeExport(CommandLine):
    """volume-export: an FLT file to image files (or header views)."""

    _cmd = "volume-export --posix-exit"
    input_spec = VolumeExportInputSpec
    output_spec = VolumeExportOutputSpec

    def _list_outputs(self):
        outputs = self.output_spec().get()
        out_file = os.path.abspath(self._filename_from_source("out_file"))
        byte_order = self.inputs.byte_order if isdefined(self.inputs.byte_order) else None
        sizes = list(flt.header(self.inputs.in_file, byte_order).sizes)
        four_d = bool(self.inputs.four_d) or bool(self.inputs.header_only)
        outputs["out_files"] = _flt.image_names(out_file, sizes, four_d)
        _table_outputs(outputs, out_file)
        if isdefined(self.inputs.export_grad):
            outputs["out_grad"] = os.path.abspath(self.inputs.export_grad)
        return outputs


class VolumeImportInputSpec(_ToolInputSpec):
    in_file = File(exists=True, mandatory=True, argstr="%s", position=-3,
                   desc="the image, in any format that ITK reads, or the first of a numbered series")
    out_file = File(argstr="%s", position=-2, name_source=["in_file"], name_template="%s.flt",
                    keep_extension=False, desc="the FLT file (default NAME.flt)")
    grad = File(exists=True, argstr="--grad %s", xor=["no_grad"], desc="the table as MRtrix's file")
    no_grad = traits.Bool(argstr="--no-grad", xor=["grad"], desc="import the image without its gradient table")


class VolumeImportOutputSpec(_TableOutputSpec):
    out_file = File(exists=True, desc="the FLT file")


class VolumeImport(CommandLine):
    """volume-import: an image file to an FLT file, with its gradient
    table beside it."""

    _cmd = "volume-import --posix-exit"
    input_spec = VolumeImportInputSpec
    output_spec = VolumeImportOutputSpec

    def _list_outputs(self):
        outputs = self.output_spec().get()
        outputs["out_file"] = os.path.abspath(self._filename_from_source("out_file"))
        _table_outputs(outputs, outputs["out_file"])
        return outputs
