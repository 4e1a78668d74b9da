/*
 * Makes a bzip2-compressed NRRD image readable by ITK by giving it raw data and a new header, both
 * in files without a lasting name. The constructor inflates every data file into the first
 * descriptor, writes a header that points there into the second, and has a new NrrdImageIO read
 * that header. Both are reached by their paths under /proc/self/fd, so the object must outlive all
 * reading through io().
 */
#include "bridge/inflatedNrrd.h"

#include "imagechecks/dataMeasures.h"
#include "imagechecks/nrrdHeader.h"
#include "imagechecks/storedData.h"

#include "itkMacro.h"
#include "itkNrrdImageIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace bridge
{

namespace
{
[[noreturn]] void fail(const std::string &fileName, const std::string &reason)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "The image file " + fileName + " cannot be read: " + reason + ".",
                             ITK_LOCATION);
}

// The path works only in this process and while the descriptor is open. Opening it starts at the
// file's beginning, although the writes have left the descriptor's own position at the end.
std::string nameOf(const descriptors::FileDescriptor &file)
{
  return "/proc/self/fd/" + std::to_string(file.get());
}

void writeAll(const descriptors::FileDescriptor &file, const char *bytes, std::size_t length, const std::string &fileName)
{
  while (length > 0)
  {
    const ssize_t written = write(file.get(), bytes, length);
    if (written < 0 && errno == EINTR)
      continue;
    // A write that returns 0 sets no errno, so it is reported as a full disk.
    if (written <= 0)
      fail(fileName, std::string("its data cannot be inflated into a temporary file: ") +
                       std::strerror(written < 0 ? errno : ENOSPC));
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Every data file's share of the data, behind the bytes that it skips,
// one after another into the file.
void inflateInto(const descriptors::FileDescriptor &file, const imagechecks::StoredData &data, const std::string &fileName)
{
  for (std::uint64_t i = 0; i < data.files.size(); ++i)
  {
    const std::string dataFile = data.files[i];
    const std::uint64_t start =
      data.linesToSkip > 0 ? imagechecks::offsetAfterLines(dataFile, data.offset, data.linesToSkip) : data.offset;
    // Counts down across the pieces of one file and starts anew for the next. With 10 bytes to
    // skip and pieces of 6 and 20, the first is dropped whole and the second loses 4, leaving 16
    // to write.
    std::uint64_t toSkip = data.skip;
    const auto take = [&](const char *bytes, std::size_t length) {
      const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(toSkip, length));
      toSkip -= skipped;
      writeAll(file, bytes + skipped, length - skipped, fileName);
    };
    const std::uint64_t needed = imagechecks::cappedSum(data.skip, data.amountPerFile);
    if (imagechecks::bzip2FileBytes(dataFile, start, needed, take).bytes < needed)
      fail(fileName, "its bzip2 data in " + dataFile + " inflate to less than they did when it was checked");
  }
}
} // namespace

bool InflatedNrrd::isNeededFor(itk::ImageIOBase &io)
{
  if (!dynamic_cast<itk::NrrdImageIO *>(&io))
    return false;
  const std::optional<imagechecks::StoredData> data = imagechecks::storedDataOf(io);
  return data && data->encoding == imagechecks::DataEncoding::Bzip2File;
}

// Only for an IO that isNeededFor accepted: the stored data are dereferenced below without a test.
InflatedNrrd::InflatedNrrd(itk::ImageIOBase &io)
  : m_data(descriptors::unnamedTemporaryFile()), m_header(memfd_create("inflated-nrrd-header", MFD_CLOEXEC))
{
  const std::string fileName = io.GetFileName();
  if (!m_data.isOpen() || !m_header.isOpen())
    fail(fileName, std::string("no temporary file can hold its inflated data: ") + std::strerror(errno));
  inflateInto(m_data, *imagechecks::storedDataOf(io), fileName);
  const std::string header = imagechecks::headerOfRawData(fileName, nameOf(m_data));
  writeAll(m_header, header.data(), header.size(), fileName);
  m_io = itk::NrrdImageIO::New();
  m_io->SetFileName(nameOf(m_header));
  // Reads the header alone; the voxels are left to whoever uses io().
  m_io->ReadImageInformation();
}

} // namespace bridge
