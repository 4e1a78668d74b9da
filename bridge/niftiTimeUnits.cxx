/*
 * Reads and replaces the time unit in the header of a NIfTI file, which shares one byte with the
 * unit of space. A plain header is patched in place, while a gzip-compressed one is rewritten
 * whole. The target name serves only the error messages; the file that changes is the header file
 * found from the file name.
 */
#include "bridge/niftiTimeUnits.h"

#include "descriptors/fileDescriptor.h"
#include "filenames/fileNames.h"
#include "imagechecks/niftiHeader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace bridge
{

namespace
{
constexpr off_t xyztUnitsOffset = 123;
constexpr int spaceBits = 0x07;
constexpr int timeBits = 0x38;
// Small enough for the int in which gzread returns its count.
constexpr unsigned pieceSize = 1u << 20;

std::runtime_error writeFailure(const std::string &target, int error)
{
  return std::runtime_error("Could not write the image file " + target + ": " + std::strerror(error));
}

// Keeps the space bits and takes only the time bits of the new value: 10 (millimetres and seconds)
// given 16 (milliseconds) becomes 2 + 16 = 18.
unsigned char withTimeUnits(unsigned char xyztUnits, int timeUnits)
{
  return static_cast<unsigned char>((xyztUnits & spaceBits) | (timeUnits & timeBits));
}

void patchPlainHeader(const std::string &headerFile, const std::string &target, int timeUnits)
{
  descriptors::FileDescriptor file(open(headerFile.c_str(), O_RDWR | O_CLOEXEC));
  unsigned char units = 0;
  if (!file.isOpen() || pread(file.get(), &units, 1, xyztUnitsOffset) != 1)
    throw writeFailure(target, errno ? errno : EIO);
  units = withTimeUnits(units, timeUnits);
  if (pwrite(file.get(), &units, 1, xyztUnitsOffset) != 1)
    throw writeFailure(target, errno);
  // Closed by hand because an error may show only on closing, and a destructor could not report
  // it.
  if (const int error = file.close())
    throw writeFailure(target, error);
}

// A gzip file cannot change one byte in place: it is inflated into a
// temporary file with the byte changed, and compressed back over itself.
void patchCompressedHeader(const std::string &headerFile, const std::string &target, int timeUnits)
{
  descriptors::FileDescriptor plain = descriptors::unnamedTemporaryFile();
  gzFile in = gzopen(headerFile.c_str(), "rb");
  if (!plain.isOpen() || !in)
    throw writeFailure(target, errno ? errno : ENOMEM);
  std::unique_ptr<char[]> piece(new char[pieceSize]);
  off_t length = 0;
  for (int got; (got = gzread(in, piece.get(), pieceSize)) > 0; length += got)
  {
    // Finds the byte in whichever piece holds it: if the first piece had 100 bytes, it would be at
    // index 23 of the second.
    if (length <= xyztUnitsOffset && xyztUnitsOffset < length + got)
      piece[xyztUnitsOffset - length] = static_cast<char>(
        withTimeUnits(static_cast<unsigned char>(piece[xyztUnitsOffset - length]), timeUnits));
    if (pwrite(plain.get(), piece.get(), static_cast<std::size_t>(got), length) != got)
    {
      gzclose(in);
      throw writeFailure(target, errno);
    }
  }
  gzclose(in);
  // Opening for writing empties the file, so this must wait until its content is in the temporary
  // file.
  gzFile out = gzopen(headerFile.c_str(), "wb");
  if (!out)
    throw writeFailure(target, errno ? errno : ENOMEM);
  for (off_t done = 0; done < length;)
  {
    const ssize_t got = pread(plain.get(), piece.get(), pieceSize, done);
    if (got <= 0 || gzwrite(out, piece.get(), static_cast<unsigned>(got)) != got)
    {
      gzclose(out);
      throw writeFailure(target, got < 0 ? errno : EIO);
    }
    done += got;
  }
  // Closing writes out what zlib still buffers, so a full disk may show only here.
  if (gzclose(out) != Z_OK)
    throw writeFailure(target, errno ? errno : EIO);
}
} // namespace

// The bits stay in their place in the byte, so the result can be handed to giveNiftiTimeUnits as
// it is; 0, also given for a file that is not NIfTI, makes that function change nothing.
int niftiTimeUnitsOf(const std::string &fileName)
{
  const std::optional<imagechecks::NiftiHeader> header = imagechecks::readNiftiHeader(imagechecks::niftiHeaderFileOf(fileName));
  return header && header->isNifti ? header->xyztUnits & timeBits : 0;
}

void giveNiftiTimeUnits(const std::string &fileName, const std::string &target, int timeUnits)
{
  const std::string headerFile = imagechecks::niftiHeaderFileOf(fileName);
  const std::optional<imagechecks::NiftiHeader> header = imagechecks::readNiftiHeader(headerFile);
  if (!header || !header->isNifti || (timeUnits & timeBits) == 0)
    return;
  // The patch functions take a nonzero errno as the cause of a failure and otherwise fall back on
  // a general one, so a value left by earlier calls must not remain.
  errno = 0;
  if (filenames::hasSuffix(headerFile, ".gz"))
    patchCompressedHeader(headerFile, target, timeUnits);
  else
    patchPlainHeader(headerFile, target, timeUnits);
}

} // namespace bridge
