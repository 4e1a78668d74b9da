#include "python/mappedFlt.h"

#include "descriptors/fileDescriptor.h"
#include "python/consoleCapture.h"
#include "tools/exportPlan.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace python
{

tools::CommandLine exportLineOf(const std::string &fltFile, const std::string &output,
                                const std::string &byteOrderWord)
{
  tools::CommandLine line;
  line.positionals = {"volume-export", fltFile.c_str(), output.c_str()};
  if (!byteOrderWord.empty())
    line.positionals.push_back(byteOrderWord.c_str());
  return line;
}

namespace
{
std::uint64_t bytesOf(const std::vector<std::uint32_t> &sizes)
{
  std::uint64_t values = 1;
  for (std::uint32_t size : sizes)
    values *= size;
  return 4 * (sizes.size() + 3) + 4 * values;
}

[[noreturn]] void refuseSystemFailure(const std::string &what, const std::string &fileName)
{
  throw Refusal("cannot " + what + " " + fileName + ": " + std::strerror(errno));
}
} // namespace

MappedFlt::MappedFlt(const std::string &fileName, const std::string &byteOrderWord)
{
  // Opened before it is checked, and checked to be the file that is
  // mapped, so that a file put in its place meanwhile is never mapped
  // unchecked. What cannot be opened, and a folder, are left to the tool's
  // checks to tell; a pipe or a device, which the tool reads as a stream,
  // cannot be mapped.
  const descriptors::FileDescriptor file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat opened;
  if (file.isOpen() && (fstat(file.get(), &opened) != 0 || (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode))))
    throw Refusal("cannot map " + fileName + ": it is not a regular file");
  {
    ConsoleCapture console;
    const std::string noOutput;
    const std::unique_ptr<FltFile> flt = tools::openFltInput(exportLineOf(fileName, noOutput, byteOrderWord));
    if (!flt)
      throw Refusal(console.errors());
    m_warnings = console.errors();
    m_sizes = flt->getSize();
    m_valuesBigEndian = flt->dataIsBigEndian();
    m_headerBigEndian = flt->headerIsBigEndian();
  }
  struct stat named;
  if (!file.isOpen() || stat(fileName.c_str(), &named) != 0)
    refuseSystemFailure("map", fileName);
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode) ||
      static_cast<std::uint64_t>(opened.st_size) < bytesOf(m_sizes))
    throw Refusal("cannot map " + fileName + ": it was replaced while it was opened");
  m_headerBytes = 4 * (m_sizes.size() + 3);
  m_mapBytes = static_cast<std::size_t>(bytesOf(m_sizes));
  m_map = mmap(nullptr, m_mapBytes, PROT_READ, MAP_SHARED, file.get(), 0);
  if (m_map == MAP_FAILED)
  {
    m_map = nullptr;
    refuseSystemFailure("map", fileName);
  }
}

MappedFlt::~MappedFlt()
{
  if (m_map)
    munmap(m_map, m_mapBytes);
}

} // namespace python
