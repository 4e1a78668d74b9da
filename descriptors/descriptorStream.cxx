#include "descriptors/descriptorStream.h"

#include "descriptors/fileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace descriptors
{

namespace
{
// Large enough that the small writes of a header and of byte-swapped
// blocks cost few system calls.
const std::size_t bufferBytes = 256 * 1024;
} // namespace

DescriptorOutputBuffer::DescriptorOutputBuffer(int descriptor)
  : m_descriptor(descriptor), m_buffer(bufferBytes)
{
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

bool DescriptorOutputBuffer::writeAll(const char *bytes, std::size_t count)
{
  if (m_error == 0)
    m_error = writeWhole(m_descriptor, bytes, count);
  return m_error == 0;
}

bool DescriptorOutputBuffer::flushBuffer()
{
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  return writeAll(m_buffer.data(), pending);
}

DescriptorOutputBuffer::int_type DescriptorOutputBuffer::overflow(int_type character)
{
  if (!flushBuffer())
    return traits_type::eof();
  if (traits_type::eq_int_type(character, traits_type::eof()))
    return traits_type::not_eof(character);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

// Blocks as large as the buffer (whole volumes) go out in one write of
// their own instead of being copied through it.
std::streamsize DescriptorOutputBuffer::xsputn(const char *bytes, std::streamsize count)
{
  const auto length = static_cast<std::size_t>(count);
  if (length > static_cast<std::size_t>(epptr() - pptr()))
  {
    if (!flushBuffer())
      return 0;
    if (length >= m_buffer.size())
      return writeAll(bytes, length) ? count : 0;
  }
  std::copy(bytes, bytes + length, pptr());
  pbump(static_cast<int>(length));
  return count;
}

int DescriptorOutputBuffer::sync()
{
  return flushBuffer() ? 0 : -1;
}

} // namespace descriptors
