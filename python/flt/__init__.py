"""FLT files in Python, through the library of the FLT volume tools.

One implementation of the format serves the tools and this package: the
header is read, checked and refused with the tools' own words, and files
are written as the tools write them (staged, checked, put in place by
renaming; the old file stays on any failure).

- ``open(name)``: the values as a read-only numpy array of shape (x, y, z)
  or (x, y, z, samples), mapped from the file without a copy, of the file's
  byte order (dtype '>f4' or '<f4').
- ``header(name)``: the sizes and byte orders.
- ``save(name, values, byte_order="big")``: an array written as an FLT file.

Refusals raise FltError (a ValueError) with the text that the tools print;
what the tools warn of comes as an FltWarning.
"""

import collections
import warnings

import numpy

from flt._flt import FltError, MappedFile
from flt import _flt

__all__ = ["FltError", "FltWarning", "Header", "open", "header", "save"]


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

