/*
 * Turns a gzip-compressed NIfTI file into floats with one inflation, using one block for both the
 * inflated bytes and the result. Ask readsInflatedOnce first: inflatedVoxelsOf takes the header
 * without testing that there is one, and its in-place conversion relies on the value sizes
 * accepted there. The compressed file is read whole, inflated into the tail of the block, swapped
 * where its byte order differs, then converted towards the front.
 */
#include "bridge/inflatedNifti.h"

#include "descriptors/fileDescriptor.h"
#include "filenames/fileNames.h"
#include "compression/gzipInflation.h"
#include "bridge/imageSamples.h"
#include "imagechecks/niftiHeader.h"

#include "itkNiftiImageIO.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bridge
{

namespace
{
// DEFLATE makes at most 1032 bytes of one: a file cannot inflate to more
// than this.
std::uint64_t mostInflatedBytesOf(std::uint64_t fileBytes)
{
  return fileBytes * 1032;
}

// The whole file in memory; none when it cannot be read whole.
std::unique_ptr<unsigned char[]> contentOf(const std::string &file, std::uint64_t &length)
{
  const descriptors::FileDescriptor input(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!input.isOpen() || fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  length = static_cast<std::uint64_t>(info.st_size);
  std::unique_ptr<unsigned char[]> content(new unsigned char[std::max<std::uint64_t>(length, 1)]);
  for (std::uint64_t done = 0; done < length;)
  {
    const ssize_t got = pread(input.get(), content.get() + done, length - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero here means that the file ended before the length that fstat gave, so a file cut short
    // meanwhile counts as unreadable.
    if (got <= 0)
      return nullptr;
    done += static_cast<std::uint64_t>(got);
  }
  return content;
}

// Reverses the bytes of each value of 'size' bytes, in place.
void swapValues(unsigned char *bytes, std::uint64_t count, unsigned size)
{
  for (std::uint64_t i = 0; i < count; ++i, bytes += size)
    std::reverse(bytes, bytes + size);
}
} // namespace

bool readsInflatedOnce(const itk::ImageIOBase &io)
{
  if (!dynamic_cast<const itk::NiftiImageIO *>(&io) || !filenames::hasSuffix(io.GetFileName(), ".nii.gz") ||
      io.GetNumberOfComponents() != 1 || io.GetPixelType() != itk::IOPixelEnum::SCALAR)
    return false;
  const std::optional<imagechecks::NiftiHeader> header = imagechecks::readNiftiHeader(io.GetFileName());
  // A scale rules the file out because inflatedVoxelsOf converts the stored values without
  // applying one itself.
  if (!header || !header->isNifti || !header->singleFile || !imagechecks::niftiValueScale(*header).isIdentity())
    return false;
  const unsigned size = imagechecks::niftiBytesPerValue(header->datatype);
  // At most 4 bytes, the size of a float: wider values would be overwritten by the floats before
  // they were read.
  return (size == 1 || size == 2 || size == 4) && size == io.GetComponentSize();
}

std::unique_ptr<float[]> inflatedVoxelsOf(const ImageToRead &image, std::uint64_t values)
{
  const itk::ImageIOBase &io = *image.io;
  const imagechecks::NiftiHeader header = *imagechecks::readNiftiHeader(io.GetFileName());
  const std::uint64_t voxelOffset = imagechecks::niftiVoxelOffset(header);
  const unsigned valueBytes = io.GetComponentSize();
  const std::uint64_t dataBytes = values * valueBytes;
  std::uint64_t fileBytes = 0;
  std::unique_ptr<unsigned char[]> compressed = contentOf(io.GetFileName(), fileBytes);
  // Asked after the read, so that it covers the bytes now in memory, and before the null returns,
  // so that a changed file throws instead.
  image.files.refuseChanges();
  if (!compressed || voxelOffset + dataBytes > mostInflatedBytesOf(fileBytes))
    return nullptr;
  // The file inflates into the end of the block, so that its voxels end
  // where the block does and become floats from its start.
  const std::uint64_t inflatedBytes = voxelOffset + dataBytes;
  // Room for the floats or for the inflated file, whichever is larger, in whole floats. With 1000
  // values of 2 bytes behind an offset of 352, 2352 bytes need 588 floats, so the block has 1000:
  // the file starts at byte 1648 and its voxels at 2000. Float i then ends no later than value i
  // does, and no value still to come is overwritten.
  const std::uint64_t blockFloats = std::max(values, (inflatedBytes + 3) / 4);
  std::unique_ptr<float[]> block(new float[blockFloats]);
  unsigned char *inflated = reinterpret_cast<unsigned char *>(block.get()) + 4 * blockFloats - inflatedBytes;
  // hardware_concurrency may return 0, hence at least one thread.
  const compression::Inflation inflation = compression::inflateMembers(
    compressed.get(), fileBytes, inflated, inflatedBytes, std::max(1u, std::thread::hardware_concurrency()));
  compressed.reset();
  if (inflation.ending != compression::Inflation::Ending::Filled)
    return nullptr;
  unsigned char *raw = inflated + voxelOffset;
  if (header.otherByteOrder)
    swapValues(raw, values, valueBytes);
  convertPixelsInChunks(io, PixelComponents{}, reinterpret_cast<const char *>(raw), values, block.get());
  return block;
}

} // namespace bridge
