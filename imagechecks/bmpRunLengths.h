#ifndef BMPRUNLENGTHS_H
#define BMPRUNLENGTHS_H

#include <cstdint>
#include <string>

namespace imagechecks
{

// ITK's BMP reader decodes the RLE8 codes of an 8-bit BMP file without any
// bounds: a run that passes the end of its row, or codes that go on below
// the image, write past its buffer (a crash, or a heap corrupted behind
// it); codes cut short by the end of their bytes are read from beyond
// them; pixels that no code reaches keep whatever its memory held.

// Why ITK's BMP reader would not read the codes right, its reader's way
// traced code by code: the `codeBytes` bytes from `offset` on, for an image
// of width x height pixels, bottom row first. Empty when every pixel is
// written once, within the image and from within the codes, and when the
// file ends before the codes do (which the check of the file's length
// refuses).
std::string runLengthFault(const std::string &file, std::uint64_t offset, std::uint64_t codeBytes,
                           std::uint64_t width, std::uint64_t height);

} // namespace imagechecks

#endif
