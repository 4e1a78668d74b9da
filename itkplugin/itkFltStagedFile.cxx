/*
 * Turns the pixel regions of one write into a sequential stream of bytes for an FLT file.
 * writeRegion splits a region into runs, has convertToFloats gather each into blocks of floats,
 * and hands these to writeValues, which lets copyOrZeroUpTo fill the gap before them. They share
 * m_bytesWritten, the end of the output so far, which does not go back, so regions must arrive in
 * file order. For a paste, openFileToPasteInto comes first and supplies the second constructor's
 * descriptor and header; commit comes last.
 */
#include "itkplugin/itkFltStagedFile.h"

#include "itkplugin/itkFltLayout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace itk
{
namespace
{
// Values are converted and written this many at a time, so that a write
// takes no memory in proportion to the image.
const std::uint64_t blockValues = 16384;
// The old file's bytes are copied this many at a time.
const std::size_t copyBlockBytes = 65536;

// `count` components, `stride` apart, as floats.
template <typename Component>
void convertToFloats(const void *buffer, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                     float *values)
{
  // Integers of more than 24 significant bits are rounded to a nearby float: 16777217 becomes
  // 16777216.
  const auto *components = static_cast<const Component *>(buffer) + first;
  for (std::uint64_t i = 0; i < count; ++i)
    values[i] = static_cast<float>(components[i * stride]);
}

void convertToFloats(const FltStagedFile::Pixels &pixels, std::uint64_t first, std::uint64_t count, float *values)
{
  const std::uint64_t stride = pixels.voxelStride;
  switch (pixels.type)
  {
  case IOComponentEnum::UCHAR: return convertToFloats<unsigned char>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::CHAR: return convertToFloats<signed char>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::USHORT: return convertToFloats<unsigned short>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::SHORT: return convertToFloats<short>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::UINT: return convertToFloats<unsigned int>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::INT: return convertToFloats<int>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::ULONG: return convertToFloats<unsigned long>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::LONG: return convertToFloats<long>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::ULONGLONG:
    return convertToFloats<unsigned long long>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::LONGLONG: return convertToFloats<long long>(pixels.buffer, first, stride, count, values);
  case IOComponentEnum::DOUBLE: return convertToFloats<double>(pixels.buffer, first, stride, count, values);
  // FLOAT is read here, as is every type without a case above, so the caller must pass no other
  // type.
  default: return convertToFloats<float>(pixels.buffer, first, stride, count, values);
  }
}
} // namespace

FltStagedFile::FltStagedFile(const std::string &fileName, const fltfile::Header &header)
    : m_fileName(fileName), m_header(header), m_file(fileName.c_str())
{
  open();
  fltfile::writeWords(m_file.stream(), fltfile::headerWordsOf(header.sizes), header.bigEndian);
  // The header did not go through writeValues, so its bytes are counted here; otherwise that many
  // zeros would precede the first run.
  m_bytesWritten = header.headerBytes();
}

FltStagedFile::FltStagedFile(const std::string &fileName, const fltfile::Header &header,
                             descriptors::FileDescriptor oldFile)
    : m_fileName(fileName), m_header(header), m_oldFile(std::move(oldFile)), m_file(fileName.c_str())
{
  // m_bytesWritten stays 0, so the header is copied from the old file along with the bytes before
  // the first run. The descriptor must be open: with a closed one, zeros would stand there.
  open();
}

void FltStagedFile::open()
{
  if (!m_file.open())
    fail(m_file.failure());
}

void FltStagedFile::fail(const std::string &reason) const
{
  throw fltfile::FormatError("cannot write " + m_fileName + ": " + reason);
}

// The bytes up to the position: the old file's, or zeros.
void FltStagedFile::copyOrZeroUpTo(std::uint64_t position)
{
  static const std::array<char, copyBlockBytes> zeros{};
  while (m_bytesWritten < position)
  {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(copyBlockBytes, position - m_bytesWritten));
    const char *bytes = zeros.data();
    if (m_oldFile.isOpen())
    {
      if (!m_copyBlock)
        m_copyBlock.reset(new char[copyBlockBytes]);
      // The header is the old file's own, so a value has the same offset in both files and
      // m_bytesWritten is also the place to read from.
      if (!fltfile::readAt(m_oldFile.get(), m_copyBlock.get(), n, m_bytesWritten))
        fail("the old file, which the region is pasted into, was cut short meanwhile");
      bytes = m_copyBlock.get();
    }
    m_file.stream().write(bytes, static_cast<std::streamsize>(n));
    m_bytesWritten += n;
  }
}

void FltStagedFile::writeValues(std::uint64_t firstValue, const float *values, std::uint64_t count)
{
  const std::uint64_t position = m_header.headerBytes() + 4 * firstValue;
  if (position < m_bytesWritten)
    fail("the regions of a streamed write must come in the order of the file");
  copyOrZeroUpTo(position);
  fltfile::writeValues(m_file.stream(), values, count, m_header.bigEndian);
  m_bytesWritten += 4 * count;
}

// The region in runs that lie one after another in the file: a row, or
// whole planes while the region spans x, or whole volumes while it spans
// y too; each run converted a block at a time.
void FltStagedFile::writeRegion(const fltfile::Region &region, const Pixels &pixels)
{
  const std::uint64_t sizeX = m_header.sizes[0], sizeY = m_header.sizes[1], sizeZ = m_header.sizes[2];
  const std::uint64_t rows = std::uint64_t{region.size[1]} * region.size[2];
  const bool wholeRows = region.size[0] == sizeX;
  // In a file of 4 x 3 x 2 voxels, a region of 4 x 2 x 2 has whole rows but not whole planes: two
  // runs of 2 rows, 8 values each. A region of all 3 rows would be one run of 24.
  const std::uint64_t rowsPerRun = wholeRows && region.size[1] == sizeY ? rows : wholeRows ? region.size[1] : 1;
  const std::uint64_t run = rowsPerRun * region.size[0];
  if (run == 0)
    return;
  const std::array<std::uint64_t, 4> extent{sizeX, sizeY, sizeZ, m_header.samples()};
  // Checked before any value goes out: in rows of 4, start 3 with size 2 would spill into the next
  // row.
  for (std::size_t k = 0; k < 4; ++k)
    if (std::uint64_t{region.start[k]} + region.size[k] > extent[k])
      fail("the region written does not lie inside the image");

  std::unique_ptr<float[]> block(new float[blockValues]);
  // The sample is the file's slowest axis, so interleaved pixels are passed over once per sample:
  // with voxelStride 3 and sampleStride 1, sample 1 takes components 1, 4, 7.
  for (std::uint64_t s = 0; s < region.size[3]; ++s)
    for (std::uint64_t row = 0; row < rows; row += rowsPerRun)
    {
      // Row 3 of a region starting at (1, 1, 0) with size 2 x 2 x 2 has y = 2 and z = 1; in a file
      // of 4 x 3 x 2 its position is 1 + 4 * (2 + 3 * 1) = 21.
      const std::uint64_t y = region.start[1] + row % region.size[1];
      const std::uint64_t z = region.start[2] + row / region.size[1];
      const std::uint64_t position = region.start[0] + sizeX * (y + sizeY * (z + sizeZ * (region.start[3] + s)));
      // The rows of one sample cover the region's voxels in order.
      const std::uint64_t firstElement = row * region.size[0] * pixels.voxelStride + s * pixels.sampleStride;
      for (std::uint64_t done = 0; done < run; done += blockValues)
      {
        const std::uint64_t n = std::min(blockValues, run - done);
        convertToFloats(pixels, firstElement + done * pixels.voxelStride, n, block.get());
        writeValues(position + done, block.get(), n);
      }
    }
}

void FltStagedFile::commit()
{
  // Without this the file would end at the last run, short of the size its header promises.
  copyOrZeroUpTo(m_header.fileBytesNeeded());
  if (!m_file.commit())
    fail(m_file.failure());
}

descriptors::FileDescriptor openFileToPasteInto(const std::string &fileName, fltfile::Header &header)
{
  struct stat status;
  // The header is left as the caller gave it, for a new file.
  if (stat(fileName.c_str(), &status) != 0 && errno == ENOENT)
    return {};
  fltfile::Header old;
  try
  {
    old = fltfile::readCheckedHeader(fileName);
  }
  catch (const fltfile::FormatError &error)
  {
    throw fltfile::FormatError("cannot paste a region into " + fileName + ": " + error.what());
  }
  const std::vector<std::uint64_t> oldSizes{old.sizes[0], old.sizes[1], old.sizes[2], old.samples()};
  const std::vector<std::uint64_t> newSizes{header.sizes[0], header.sizes[1], header.sizes[2], header.samples()};
  if (oldSizes != newSizes)
    throw fltfile::FormatError("cannot paste a region into " + fileName + ": its size is " +
                               printedSizes(oldSizes) + ", the image's " + printedSizes(newSizes));
  descriptors::FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen())
    throw fltfile::FormatError("cannot paste a region into " + fileName + ": " + std::strerror(errno));
  // Set after the checks, so a throw leaves the caller's header unchanged; the pasted values then
  // take the old file's byte order.
  header = old;
  return file;
}
} // namespace itk
