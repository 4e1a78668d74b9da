#include "imagechecks/dataMeasures.h"

#include "itkNumericTraits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <bzlib.h>
#include <zlib.h>

namespace imagechecks
{

namespace
{
// The pieces that a measure reads and forgets.
constexpr std::size_t pieceSize = std::size_t{1} << 16;
using Piece = std::array<unsigned char, pieceSize>;

unsigned pieceFor(std::uint64_t remaining)
{
  return static_cast<unsigned>(std::min<std::uint64_t>(pieceSize, remaining));
}

// A file opened for reading at a byte offset. An offset at or beyond the
// end opens nothing: there is nothing to measure behind it.
class FileAtOffset
{
public:
  FileAtOffset(const std::string &file, std::uint64_t offset)
  {
    m_fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (m_fd >= 0 && (fstat(m_fd, &info) != 0 || offset >= static_cast<std::uint64_t>(info.st_size) ||
                      lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0))
      release();
  }
  ~FileAtOffset() { release(); }
  FileAtOffset(const FileAtOffset &) = delete;
  FileAtOffset &operator=(const FileAtOffset &) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // Hands the descriptor over (to zlib, which closes it).
  int take()
  {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  ssize_t read(unsigned char *buffer, std::size_t length) { return ::read(m_fd, buffer, length); }

private:
  void release()
  {
    if (m_fd >= 0)
      close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

// Reads a file byte by byte from an offset, through the stream's buffer.
class ByteReader
{
public:
  ByteReader(const std::string &file, std::uint64_t offset) : m_in(file, std::ios::binary)
  {
    m_in.seekg(static_cast<std::streamoff>(offset));
  }
  // The next byte, or EOF.
  int next() { return m_in ? m_in.rdbuf()->sbumpc() : EOF; }
  // The next byte, left to be read, or EOF.
  int peek() { return m_in ? m_in.rdbuf()->sgetc() : EOF; }
  std::istream &stream() { return m_in; }

private:
  std::ifstream m_in;
};

template <typename Component>
std::uint64_t countReadsOf(std::istream &in, std::uint64_t enough)
{
  typename itk::NumericTraits<Component>::PrintType value;
  std::uint64_t count = 0;
  while (count < enough && in >> value)
    ++count;
  return count;
}

std::uint64_t countNumbers(std::istream &in, itk::IOComponentEnum type, std::uint64_t enough)
{
  using C = itk::IOComponentEnum;
  switch (type)
  {
    case C::UCHAR:
      return countReadsOf<unsigned char>(in, enough);
    case C::CHAR:
      return countReadsOf<signed char>(in, enough);
    case C::USHORT:
      return countReadsOf<unsigned short>(in, enough);
    case C::SHORT:
      return countReadsOf<short>(in, enough);
    case C::UINT:
      return countReadsOf<unsigned int>(in, enough);
    case C::INT:
      return countReadsOf<int>(in, enough);
    case C::ULONG:
      return countReadsOf<unsigned long>(in, enough);
    case C::LONG:
      return countReadsOf<long>(in, enough);
    case C::ULONGLONG:
      return countReadsOf<unsigned long long>(in, enough);
    case C::LONGLONG:
      return countReadsOf<long long>(in, enough);
    case C::FLOAT:
      return countReadsOf<float>(in, enough);
    case C::DOUBLE:
      return countReadsOf<double>(in, enough);
    case C::LDOUBLE:
      return countReadsOf<long double>(in, enough);
    default:
      return 0;
  }
}
// Deflate streams from the input, at most 'length' bytes of it, inflated
// to their ends: one zlib or gzip stream, or (for 'members') gzip members
// one after another as long as the bytes behind one begin another, as
// zlib's gzread takes them.
class StreamInflation
{
public:
  StreamInflation(FileAtOffset &input, std::uint64_t length) : m_input(input), m_unread(length) {}
  ~StreamInflation() { inflateEnd(&m_stream); }
  StreamInflation(const StreamInflation &) = delete;
  StreamInflation &operator=(const StreamInflation &) = delete;

  InflatedBytes run(std::uint64_t enough, bool members)
  {
    InflatedBytes inflated;
    // 15 + 32: a zlib or a gzip stream, told apart by its header.
    if (inflateInit2(&m_stream, 15 + 32) != Z_OK)
      return inflated;
    for (;;)
    {
      refill();
      m_stream.next_out = m_out.data();
      m_stream.avail_out = pieceSize;
      const int status = inflate(&m_stream, Z_NO_FLUSH);
      inflated.bytes = std::min(enough, inflated.bytes + (pieceSize - m_stream.avail_out));
      if (status == Z_STREAM_END && !(members && anotherMemberFollows()))
        break;
      if (status == Z_STREAM_END)
        inflateReset(&m_stream);
      else if (status != Z_OK)
      {
        // An error, or no input left before the stream's end.
        inflated.damaged = true;
        break;
      }
    }
    return inflated;
  }

private:
  // Keeps at least the two bytes of a gzip member's magic at hand while
  // the input has them.
  void refill()
  {
    if (m_stream.avail_in >= 2 || m_unread == 0)
      return;
    std::copy_n(m_stream.next_in, m_stream.avail_in, m_in.data());
    const ssize_t got = m_input.read(m_in.data() + m_stream.avail_in,
                                     std::min<std::uint64_t>(pieceSize - m_stream.avail_in, m_unread));
    m_unread = got > 0 ? m_unread - static_cast<std::uint64_t>(got) : 0;
    m_stream.next_in = m_in.data();
    m_stream.avail_in += got > 0 ? static_cast<unsigned>(got) : 0;
  }

  bool anotherMemberFollows()
  {
    refill();
    return m_stream.avail_in >= 2 && m_stream.next_in[0] == 0x1f && m_stream.next_in[1] == 0x8b;
  }

  FileAtOffset &m_input;
  std::uint64_t m_unread;
  z_stream m_stream{};
  Piece m_in;
  Piece m_out;
};

bool beginsWithGzipMagic(const std::string &file, std::uint64_t offset)
{
  ByteReader reader(file, offset);
  return reader.next() == 0x1f && reader.next() == 0x8b;
}
} // namespace

InflatedBytes gzipFileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough)
{
  FileAtOffset input(file, offset);
  if (!input.isOpen())
    return {};
  // zlib's gzread delivers the bytes of a file that is no gzip file as
  // they are.
  if (!beginsWithGzipMagic(file, offset))
  {
    Piece piece;
    InflatedBytes asTheyAre;
    for (ssize_t got; asTheyAre.bytes < enough && (got = input.read(piece.data(), pieceSize)) > 0;)
      asTheyAre.bytes = std::min(enough, asTheyAre.bytes + static_cast<std::uint64_t>(got));
    return asTheyAre;
  }
  return StreamInflation(input, UINT64_MAX).run(enough, true);
}

InflatedBytes zlibStreamBytes(const std::string &file, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t enough)
{
  FileAtOffset input(file, offset);
  if (!input.isOpen())
    return {};
  return StreamInflation(input, length).run(enough, false);
}

InflatedBytes bzip2FileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough,
                             const std::function<void(const char *, std::size_t)> &take)
{
  InflatedBytes inflated;
  FileAtOffset input(file, offset);
  if (!input.isOpen())
    return inflated;
  Piece in;
  Piece out;
  bz_stream stream{};
  bool streamOpen = false;
  bool inputEnded = false;
  stream.avail_in = 0;
  for (;;)
  {
    if (stream.avail_in == 0 && !inputEnded)
    {
      const ssize_t got = input.read(in.data(), pieceSize);
      inputEnded = got <= 0;
      stream.next_in = reinterpret_cast<char *>(in.data());
      stream.avail_in = got > 0 ? static_cast<unsigned>(got) : 0;
    }
    if (!streamOpen)
    {
      // Behind a stream's end, only another stream (its "BZh" magic) goes
      // on; anything else ends the data.
      if (stream.avail_in == 0 || stream.next_in[0] != 'B' || BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        break;
      streamOpen = true;
    }
    stream.next_out = reinterpret_cast<char *>(out.data());
    stream.avail_out = pieceSize;
    const int status = BZ2_bzDecompress(&stream);
    const unsigned got = pieceSize - stream.avail_out;
    // Behind 'enough', the streams are inflated only for their checksums.
    const unsigned wanted = pieceFor(enough - inflated.bytes);
    if (take && std::min(got, wanted) > 0)
      take(reinterpret_cast<const char *>(out.data()), std::min(got, wanted));
    inflated.bytes += std::min(got, wanted);
    if (status == BZ_STREAM_END)
    {
      BZ2_bzDecompressEnd(&stream);
      streamOpen = false;
    }
    else if (status != BZ_OK || (inputEnded && stream.avail_in == 0 && got == 0))
    {
      inflated.damaged = true;
      break;
    }
  }
  if (streamOpen)
    BZ2_bzDecompressEnd(&stream);
  return inflated;
}

std::uint64_t streamNumbers(const std::string &file, std::uint64_t offset, itk::IOComponentEnum type,
                            std::uint64_t enough)
{
  ByteReader reader(file, offset);
  return countNumbers(reader.stream(), type, enough);
}

WordCount wordsOf(const std::string &file, std::uint64_t offset, std::uint64_t enough)
{
  ByteReader reader(file, offset);
  WordCount count;
  std::uint64_t length = 0;
  int first = EOF;
  for (int c = reader.next(); count.words < enough; c = reader.next())
  {
    if (c != EOF && !std::isspace(c))
    {
      first = length == 0 ? c : first;
      ++length;
      continue;
    }
    if (length > 0 && !(length == 1 && first == ','))
    {
      ++count.words;
      count.longest = std::max(count.longest, length);
    }
    length = 0;
    if (c == EOF)
      break;
  }
  return count;
}

std::uint64_t hexadecimalDigits(const std::string &file, std::uint64_t offset, std::uint64_t enough)
{
  ByteReader reader(file, offset);
  std::uint64_t digits = 0;
  for (int c = reader.next(); c != EOF && digits < enough; c = reader.next())
  {
    if (std::isxdigit(c))
      ++digits;
    else if (!std::isspace(c))
      break;
  }
  return digits;
}

std::uint64_t offsetAfterLines(const std::string &file, std::uint64_t offset, std::uint64_t lines)
{
  ByteReader reader(file, offset);
  std::uint64_t position = offset;
  for (std::uint64_t ends = 0; ends < lines;)
  {
    const int c = reader.next();
    if (c == EOF)
      break;
    ++position;
    if (c == '\r' && reader.peek() == '\n')
      position += reader.next() != EOF;
    ends += c == '\n' || c == '\r';
  }
  return position;
}

} // namespace imagechecks
