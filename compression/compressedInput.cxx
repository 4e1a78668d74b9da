#include "compression/compressedInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace compression
{
namespace
{
// Large enough that the reads cost little beside the inflation, small
// enough to stay in the caches.
constexpr std::size_t pieceSize = std::size_t{256} << 10;
// The first read: a caller that inflates only the first bytes of the data
// reads little more than they take; the reads double from there.
constexpr std::size_t firstRead = std::size_t{16} << 10;
} // namespace

CompressedInput::CompressedInput(int descriptor, std::uint64_t offset, std::uint64_t length)
  : m_descriptor(descriptor), m_next(offset), m_unread(length), m_buffer(pieceSize), m_nextRead(firstRead)
{
}

bool CompressedInput::refill()
{
  if (m_start > 0)
  {
    std::memmove(m_buffer.data(), m_buffer.data() + m_start, available());
    m_end -= m_start;
    m_start = 0;
  }
  const std::size_t room =
    static_cast<std::size_t>(std::min<std::uint64_t>(std::min(m_buffer.size() - m_end, m_nextRead), m_unread));
  m_nextRead = std::min(2 * m_nextRead, m_buffer.size());
  if (room == 0)
    return false;
  for (;;)
  {
    const ssize_t got = pread(m_descriptor, m_buffer.data() + m_end, room, static_cast<off_t>(m_next));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::system_error(errno, std::generic_category(), "the compressed data cannot be read");
    m_end += static_cast<std::size_t>(got);
    m_next += static_cast<std::uint64_t>(got);
    m_unread = got == 0 ? 0 : m_unread - static_cast<std::uint64_t>(got);
    return got > 0;
  }
}

bool CompressedInput::ensure(std::size_t bytes)
{
  while (available() < bytes)
    if (!refill())
      return false;
  return true;
}

} // namespace compression
