#include "compression/fileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace compression
{

namespace
{
[[noreturn]] void failToRead(const std::string &file, int error)
{
  throw std::runtime_error("cannot read " + file + ": " + std::strerror(error));
}
} // namespace

FileBytes::FileBytes(const std::string &file, std::uint64_t offset, std::uint64_t length)
  : m_file(file)
  , m_descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY))
  , m_position(offset)
  , m_left(length)
{
  if (!m_descriptor.isOpen())
    failToRead(file, errno);
  // Read once from start to end: the kernel may read far ahead and drop
  // what was read.
  posix_fadvise(m_descriptor.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
}

// pread at the source's own position, so that nothing else that has the
// file open moves it, and again after partial reads and interruptions.
std::size_t FileBytes::read(char *into, std::size_t bytes)
{
  std::size_t given = 0;
  bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, m_left));
  while (given < bytes)
  {
    const ssize_t n = pread(m_descriptor.get(), into + given, bytes - given, static_cast<off_t>(m_position));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      failToRead(m_file, errno);
    if (n == 0)
    {
      m_left = 0;
      break;
    }
    given += static_cast<std::size_t>(n);
    m_position += static_cast<std::uint64_t>(n);
    m_left -= static_cast<std::uint64_t>(n);
  }
  return given;
}

} // namespace compression
