"""FLT files in Python, through the library of the FLT volume tools.

One implementation of the format serves the tools and this package: the
header is read, checked and refused with the tools' own words, files are
written as the tools write them (staged, checked, put in place by renaming;
the old file stays on any failure), and the geometry of ``--like`` and the
gradient table are the ones that ``volume-export --4d --like`` gives.

- ``open(name)``: the values as a read-only numpy array of shape (x, y, z)
  or (x, y, z, samples), mapped from the file without a copy, of the file's
  byte order (dtype '>f4' or '<f4').
- ``header(name)``: the sizes and byte orders.
- ``save(name, values, byte_order="big")``: an array written as an FLT file.
- ``like(name, reference)``: a nibabel image of the FLT file placed as
  ``--like reference`` places it.
- ``gradient_table(name, like=None)``: dipy's gradient table of the FLT
  file's table, in the frame of that image's axes.
- ``volume_export(*words)``, ``volume_import(*words)``: the tools run in
  this process, with their options, messages, files and statuses.
- ``flt.nipype_interfaces``: nipype interfaces of both tools.

Refusals raise FltError (a ValueError) with the text that the tools print;
what the tools warn of comes as an FltWarning.
"""

import collections
import warnings

import numpy

from flt._flt import FltError, MappedFile
from flt import _flt

__all__ = ["FltError", "FltWarning", "Header", "ToolRun", "open", "header", "save", "like", "gradient_table",
           "volume_export", "volume_import"]


class FltWarning(UserWarning):
    """What the tools warn of: a byte-order word against the header, a
    table whose frame nothing records, a sheared reference."""


# sizes: x, y, z[, samples]; big_endian: the order of the values as read
# (the header's, or the one that a byte-order word states);
# header_big_endian: the order the header was found in.
Header = collections.namedtuple("Header", "sizes big_endian header_big_endian")


def _byte_order_word(byte_order):
    """The tools' byte-order word: None follows the header; any word is
    taken as the tools take it (its first letter, b or l)."""
    return "" if byte_order is None else str(byte_order)


def _warn(text):
    if text:
        warnings.warn(text, FltWarning, stacklevel=3)


def _mapped(file_name, byte_order):
    mapped = MappedFile(str(file_name), _byte_order_word(byte_order))
    _warn(mapped.warnings)
    return mapped


def open(file_name, byte_order=None):
    """The values of the FLT file as a read-only numpy array mapped from
    the file: no value is read or copied until it is looked at, and the
    array's dtype is the file's byte order ('>f4' or '<f4'). byte_order, as
    the tools' third word ('b' or 'l'), reads the values in that order
    whatever the header says (with a warning when it is against it).
    Raises FltError with volume-export's text for a file that the tools
    refuse (missing, not an FLT file, cut short, beyond the limits)."""
    return _mapped(file_name, byte_order).values()


def header(file_name, byte_order=None):
    """The sizes and byte orders of the FLT file (a Header), checked as
    open() checks it."""
    mapped = _mapped(file_name, byte_order)
    return Header(tuple(mapped.sizes), mapped.values_big_endian, mapped.header_big_endian)


def _float32_values(file_name, values):
    """The array as 32-bit floats in the machine's order, x running fastest:
    float32 values as they are (bit for bit, NaN and infinities included);
    float64 and other floats rounded to the nearest float32, refused when
    a finite value lies beyond float32's range (it would become infinite);
    integers and booleans converted exactly up to 2**24 and rounded to the
    nearest float32 beyond, as volume-import converts an integer image."""
    if values.dtype.kind not in "biuf":
        raise FltError("cannot save an array of dtype %s as %s: an FLT file holds 32-bit floats"
                       % (values.dtype, file_name))
    if values.dtype.kind == "f" and values.dtype.itemsize > 4:
        finite = values[numpy.isfinite(values)]
        largest = float(numpy.max(numpy.abs(finite))) if finite.size else 0.0
        if largest > float(numpy.finfo(numpy.float32).max):
            raise FltError("cannot save the array as %s: it holds %r, beyond the range of 32-bit floats"
                           % (file_name, largest))
    return numpy.asarray(values, dtype=numpy.float32, order="F")


def save(file_name, values, byte_order="big"):
    """Writes the array of shape (x, y, z) or (x, y, z, samples) as an FLT
    file, big-endian (the tools' default) or, with byte_order "little" (or
    "l"), little-endian. Written as the tools write: into a new file that
    replaces the old one only once it is complete, so that a failure (a
    full disk, a file-size limit) raises FltError and leaves the old file
    as it was. See _float32_values for what other dtypes become."""
    word = str(byte_order)
    if word[:1] not in ("b", "l"):
        raise FltError("cannot save %s in the byte order %r: it is 'big' or 'little'" % (file_name, byte_order))
    values = numpy.asanyarray(values)
    _flt.check_savable(str(file_name), list(values.shape))
    _flt.save(str(file_name), _float32_values(file_name, values), word[0] == "b")


def _export_geometry(file_name, reference, byte_order):
    geometry = _flt.export_geometry(str(file_name), "" if reference is None else str(reference),
                                    _byte_order_word(byte_order))
    _warn(geometry["warnings"])
    return geometry


def _affine(geometry):
    """nibabel's affine (RAS) of ITK's geometry (LPS), as ITK's NIfTI
    writer stores it."""
    direction = numpy.array(geometry["direction"], dtype=numpy.float64)
    affine = numpy.eye(4)
    affine[:3, :3] = direction @ numpy.diag(geometry["spacing"])
    affine[:3, 3] = geometry["origin"]
    return numpy.diag([-1.0, -1.0, 1.0, 1.0]) @ affine


def like(file_name, reference=None, byte_order=None):
    """A nibabel NIfTI image of the FLT file, its data the mapped array of
    open() (no copy), placed as volume-export --4d --like reference places
    the image it writes: the reference's spacing, origin and direction by
    the tool's rules (its sform, else its qform; shear left out, with a
    warning), its sizes checked against the FLT file's. Without a
    reference, the tool's default placement (spacing 1, origin 0)."""
    import nibabel

    geometry = _export_geometry(file_name, reference, byte_order)
    # Checked, and warned of, with the geometry above.
    values = MappedFile(str(file_name), _byte_order_word(byte_order)).values()
    image = nibabel.Nifti1Image(values, _affine(geometry))
    image.header.set_qform(image.affine, code=1)
    image.header.set_sform(image.affine, code=1)
    if values.ndim == 4:
        image.header.set_zooms(tuple(geometry["spacing"]) + (geometry["fourth_spacing"],))
    return image


def gradient_table(file_name, like=None, byte_order=None, **options):
    """dipy's gradient table of the FLT file's table (NAME.bval, NAME.bvec
    and NAME.bframe beside NAME.flt), in FSL's frame of the axes of the
    image that like() gives for the same reference: the b-values and
    directions that volume-export --4d --like writes beside that image, the
    convention dipy expects with it. options go to
    dipy.core.gradients.gradient_table (b0_threshold, ...)."""
    from dipy.core.gradients import gradient_table as dipy_gradient_table

    geometry = _export_geometry(file_name, like, byte_order)
    if "bvals" not in geometry:
        raise FltError("%s has no gradient table: no bval and bvec files beside it" % file_name)
    return dipy_gradient_table(numpy.array(geometry["bvals"]), numpy.array(geometry["bvecs"]), **options)


# status: the tool's exit status (1 on success and 255 on failure, 0 and 1
# with --posix-exit); stdout and stderr: what it printed.
ToolRun = collections.namedtuple("ToolRun", "status stdout stderr")


def _run_tool(exporting, words, check):
    status, succeeded, output, errors = _flt.run_tool(exporting, [str(word) for word in words])
    if check and not succeeded:
        raise FltError(errors)
    return ToolRun(status, output, errors)


def volume_export(*words, check=True):
    """Runs volume-export in this process with the words of its command
    line after its name (options, the FLT file, the output's name, the
    byte-order word): the same checks, files, messages and statuses as the
    program, what it prints returned in a ToolRun. With check, a run that
    fails raises FltError with what it printed on standard error."""
    return _run_tool(True, words, check)


def volume_import(*words, check=True):
    """Runs volume-import in this process, as volume_export runs
    volume-export."""
    return _run_tool(False, words, check)
