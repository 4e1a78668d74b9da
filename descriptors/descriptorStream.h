#ifndef DESCRIPTORSTREAM_H
#define DESCRIPTORSTREAM_H

#include <ostream>
#include <streambuf>
#include <vector>

namespace descriptors
{

// An output stream that writes through a file descriptor it does not own,
// so that a file is written only through the descriptor that created it,
// never reopened by name. The first failed write ends the writing and is
// kept as an errno value for the message that reports it.
class DescriptorOutputBuffer : public std::streambuf
{
public:
  explicit DescriptorOutputBuffer(int descriptor);
  // 0 while every write succeeded, otherwise the errno of the first that
  // failed.
  int error() const { return m_error; }

protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char *bytes, std::streamsize count) override;
  int sync() override;

private:
  bool writeAll(const char *bytes, std::size_t count);
  bool flushBuffer();

  int m_descriptor;
  int m_error = 0;
  std::vector<char> m_buffer;
};

class DescriptorOutputStream : public std::ostream
{
public:
  explicit DescriptorOutputStream(int descriptor) : std::ostream(nullptr), m_buffer(descriptor)
  {
    rdbuf(&m_buffer);
  }
  int error() const { return m_buffer.error(); }

private:
  DescriptorOutputBuffer m_buffer;
};

} // namespace descriptors

#endif
