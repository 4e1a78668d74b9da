/*
 * Joins the inflated data of one or more compressed files into one run of bytes. Reading opens
 * each file when its turn comes, hands out its share, then inflates what follows unseen before
 * moving on. Data that end early and data that the decompressor finds damaged both end in a
 * RefusedData, worded from the number of bytes the current file gave.
 */
#include "bridge/inflatedData.h"

#include "compression/bzip2Source.h"
#include "compression/damagedData.h"
#include "compression/gzipSource.h"
#include "compression/zlibSource.h"
#include "imagechecks/dataMeasures.h"
#include "imagechecks/imageFileChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <vector>

namespace bridge
{

namespace
{
using imagechecks::DataEncoding;

// Every encoding but gzip and bzip2 is taken for a zlib stream, so isFor must hold for the data.
std::unique_ptr<compression::ByteSource> sourceOver(int descriptor, std::uint64_t start,
                                                    const imagechecks::StoredData &data)
{
  switch (data.encoding)
  {
    case DataEncoding::GzipFile:
      return std::make_unique<compression::GzipSource>(descriptor, start);
    case DataEncoding::Bzip2File:
      return std::make_unique<compression::Bzip2Source>(descriptor, start);
    default:
      return std::make_unique<compression::ZlibSource>(descriptor, start, data.streamLength);
  }
}
} // namespace

bool InflatedData::isFor(const imagechecks::StoredData &data)
{
  return data.encoding == DataEncoding::GzipFile || data.encoding == DataEncoding::Bzip2File ||
         data.encoding == DataEncoding::ZlibStream;
}

InflatedData::InflatedData(imagechecks::StoredData data) : m_data(std::move(data)) {}

// Gives fewer bytes than asked only when the last file is finished, and 0 from then on. With
// shares of 100 bytes, a first call for 150 takes 100 from the first file and 50 from the second.
std::size_t InflatedData::read(char *into, std::size_t bytes)
{
  std::size_t given = 0;
  while (given < bytes && m_file < m_data.files.size())
  {
    if (!m_source)
      openFile();
    // A share of no bytes asks for nothing here, so that it is not mistaken for data that ended
    // early.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - given, m_leftOfShare));
    const std::size_t got = wanted > 0 ? readChecked(into + given, wanted) : 0;
    if (wanted > 0 && got == 0)
      refuse(m_inflated, false);
    given += got;
    m_leftOfShare -= got;
    if (m_leftOfShare == 0)
    {
      // Behind its share, a file's data are inflated to their end alone
      // for their checksums, as the check inflates them.
      skipAndCheck(UINT64_MAX);
      // The source reads through the descriptor, so it goes first; its absence makes the next
      // round open the next file.
      m_source.reset();
      m_descriptor = descriptors::FileDescriptor();
      ++m_file;
    }
  }
  return given;
}

// A file's data begin behind the lines that the header skips (in the
// file's own bytes), and its share behind the inflated bytes that it
// skips; a zlib stream is one share, and must lie within its file.
void InflatedData::openFile()
{
  const std::string &file = m_data.files[m_file];
  m_descriptor = descriptors::FileDescriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!m_descriptor.isOpen())
    throw RefusedData("The image file " + file + " cannot be read: " + std::strerror(errno) + ".");
  const std::uint64_t start = m_data.linesToSkip > 0
                                ? imagechecks::offsetAfterLines(file, m_data.offset, m_data.linesToSkip)
                                : m_data.offset;
  const std::string beyondItsFile = isZlibStream() ? imagechecks::zlibStreamBeyondItsFile(file, start, m_data) : "";
  if (!beyondItsFile.empty())
    throw RefusedData(beyondItsFile);
  m_source = sourceOver(m_descriptor.get(), start, m_data);
  // Reset before the skip, which adds to this count and is checked against it.
  m_inflated = 0;
  m_leftOfShare = m_data.amountPerFile;
  if (m_data.skip > 0 && !isZlibStream())
  {
    skipAndCheck(m_data.skip);
    // Skipping stops quietly at the end of the data, so only the count tells whether the share was
    // reached.
    if (m_inflated < m_data.skip)
      refuse(m_inflated, false);
  }
}

// Inflates and drops up to 'bytes' bytes, or up to the data's end.
void InflatedData::skipAndCheck(std::uint64_t bytes)
{
  std::vector<char> dropped(std::size_t{1} << 16);
  for (std::uint64_t left = bytes; left > 0;)
  {
    const std::size_t got =
      readChecked(dropped.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, dropped.size())));
    if (got == 0)
      return;
    left -= got;
  }
}

std::size_t InflatedData::readChecked(char *into, std::size_t bytes)
{
  try
  {
    const std::size_t got = m_source->read(into, bytes);
    m_inflated += got;
    return got;
  }
  catch (const compression::DamagedData &damage)
  {
    // This always throws, so no return is needed after it. The count comes from the exception
    // because the failed read was never added to m_inflated.
    refuse(damage.inflatedBytes(), true);
  }
}

void InflatedData::refuse(std::uint64_t inflated, bool damaged) const
{
  const std::uint64_t needed = imagechecks::cappedSum(isZlibStream() ? 0 : m_data.skip, m_data.amountPerFile);
  imagechecks::InflatedBytes held;
  // Damage may turn up behind the share, so the count is capped: with 100 bytes skipped and a
  // share of 1000, damage after 5000 bytes is reported as 1100 held of 1100 needed.
  held.bytes = std::min(inflated, needed);
  held.damaged = damaged;
  throw RefusedData(imagechecks::inflatedDataShortfall(m_data.files[m_file], needed, held, m_data.encoding));
}

} // namespace bridge
