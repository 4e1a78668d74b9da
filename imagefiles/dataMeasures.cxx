/*
 * Measures what a file holds from a byte offset on: inflated bytes, numbers, words or hexadecimal
 * digits, and where the data begin behind skipped lines. The counting functions stop at `enough`,
 * so a result equal to it means "at least that much". They work through small buffers and keep
 * none of the content, whatever amount a header claims. A file that cannot be opened measures as 0
 * rather than raising an error. The inflating measures read through FileAtOffset, the text ones
 * through ByteReader.
 */
#include "dataMeasures.h"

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

namespace
{
// The pieces that a measure reads and forgets.
constexpr std::size_t pieceSize = std::size_t{1} << 16;
using Piece = std::array<unsigned char, pieceSize>;

// The cap makes the narrowing to unsigned lossless: with 100000 bytes remaining, the first piece
// is 65536 and the next 34464.
unsigned pieceFor(std::uint64_t remaining)
{
  return static_cast<unsigned>(std::min<std::uint64_t>(pieceSize, remaining));
}

// A file opened for reading at a byte offset. An offset at or beyond the
// end opens nothing: there is nothing to measure behind it.
class FileAtOffset
{
public:
  // The offset is compared with the size while still unsigned, so one too large for off_t is
  // turned down before the cast could make it negative. An empty file opens nothing even at offset
  // 0.
  FileAtOffset(const std::string &file, std::uint64_t offset)
  {
    m_fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (m_fd >= 0 && (fstat(m_fd, &info) != 0 || offset >= static_cast<std::uint64_t>(info.st_size) ||
                      lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0))
      release();
  }
  ~FileAtOffset() { release(); }
  // A copy would close the same descriptor a second time.
  FileAtOffset(const FileAtOffset &) = delete;
  FileAtOffset &operator=(const FileAtOffset &) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // Hands the descriptor over (to zlib, which closes it).
  int take()
  {
    const int fd = m_fd;
    // Ownership has passed on, so the destructor must find nothing left to close.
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
    // If the file did not open, the stream stays failed and both next() and peek() give EOF.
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

// PrintType is int for the char types, so "12 7" is read as two numbers and not as three
// characters. Counting ends at the first text that does not parse or does not fit the type read.
template <typename Component>
std::uint64_t countReadsOf(std::istream &in, std::uint64_t enough)
{
  typename itk::NumericTraits<Component>::PrintType value;
  std::uint64_t count = 0;
  while (count < enough && in >> value)
    ++count;
  return count;
}

// The component type is known only at run time, so the switch picks the matching instantiation. A
// type without a case counts as 0 numbers.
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
} // namespace

// zlib reads on from the descriptor's current position, which is how the offset takes effect.
// gzread passes data without a gzip header through as they are, so a plain file counts its own
// bytes.
std::uint64_t gzipFileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough)
{
  FileAtOffset input(file, offset);
  if (!input.isOpen())
    return 0;
  gzFile gz = gzdopen(input.take(), "rb");
  if (!gz)
    return 0;
  Piece piece;
  std::uint64_t held = 0;
  while (held < enough)
  {
    const int got = gzread(gz, piece.data(), pieceFor(enough - held));
    // 0 is the end of the data and a negative result an error; the bytes inflated before either
    // still count.
    if (got <= 0)
      break;
    held += static_cast<std::uint64_t>(got);
  }
  gzclose(gz);
  return held;
}

// Counts the output of a single stream: inflation ends with that stream, even if more data follow
// within `length`.
std::uint64_t zlibStreamBytes(const std::string &file, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t enough)
{
  FileAtOffset input(file, offset);
  z_stream stream{};
  // 15 + 32: a zlib or a gzip stream, told apart by its header.
  if (!input.isOpen() || inflateInit2(&stream, 15 + 32) != Z_OK)
    return 0;
  Piece in;
  Piece out;
  std::uint64_t unread = length;
  std::uint64_t held = 0;
  while (held < enough)
  {
    if (stream.avail_in == 0 && unread > 0)
    {
      const ssize_t got = input.read(in.data(), pieceFor(unread));
      // The end of the file or a failed read zeroes `unread`, so no further read is tried. With no
      // input left, inflate reports something other than Z_OK and the loop ends.
      unread = got > 0 ? unread - static_cast<std::uint64_t>(got) : 0;
      stream.next_in = in.data();
      stream.avail_in = got > 0 ? static_cast<unsigned>(got) : 0;
    }
    stream.next_out = out.data();
    stream.avail_out = pieceFor(enough - held);
    const int status = inflate(&stream, Z_NO_FLUSH);
    // `held` is still unchanged on the right-hand side, so pieceFor gives the room offered above:
    // 100 offered and 30 left means 70 new bytes.
    held += pieceFor(enough - held) - stream.avail_out;
    if (status != Z_OK)
      break; // the end of the stream, an error, or no input left
  }
  inflateEnd(&stream);
  return held;
}

// Inflates consecutive bzip2 streams, handing each piece to `take` if one is given. Reaching
// `enough` stops the work at once, so damage behind that point is not noticed. Data that do not
// begin a stream give 0 bytes and are not marked damaged.
Bzip2Bytes bzip2FileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough,
                          const std::function<void(const char *, std::size_t)> &take)
{
  Bzip2Bytes inflated;
  FileAtOffset input(file, offset);
  if (!input.isOpen())
    return inflated;
  Piece in;
  Piece out;
  bz_stream stream{};
  bool streamOpen = false;
  bool inputEnded = false;
  stream.avail_in = 0;
  while (inflated.bytes < enough)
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
    stream.avail_out = pieceFor(enough - inflated.bytes);
    const int status = BZ2_bzDecompress(&stream);
    const unsigned got = pieceFor(enough - inflated.bytes) - stream.avail_out;
    if (take && got > 0)
      take(reinterpret_cast<const char *>(out.data()), got);
    inflated.bytes += got;
    if (status == BZ_STREAM_END)
    {
      BZ2_bzDecompressEnd(&stream);
      // Input left in the buffer stays there, since the next stream may begin in the middle of a
      // piece.
      streamOpen = false;
    }
    else if (status != BZ_OK || (inputEnded && stream.avail_in == 0 && got == 0))
    {
      // The input is corrupt or ends within a stream. The end of input alone does not prove that,
      // because the decompressor may still have output to give; hence the test for a round that
      // yields nothing.
      inflated.damaged = true;
      break;
    }
  }
  // Still open when `enough` was reached in mid-stream or damage broke the loop.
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

// Words are separated by white space, and a comma standing alone is not one: "1 , 22" gives two
// words, the longest of 2 characters, while "1,2" is one word of 3. Only lengths are kept, so an
// endless word takes no memory.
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
    // Reached at white space and at EOF alike, so a last word without a line end behind it counts
    // too.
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

// White space is passed over and any other character ends the count: "4f 0A x1" gives 4. The
// result is in digits, two to a byte.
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

// "\n", "\r" and "\r\n" each end one line. From offset 10, skipping one line of "ab\r\ncd" gives
// 14. If the file has fewer lines, the result is the position where reading ended.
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
    // Takes the "\n" of a pair along with its "\r"; otherwise it would count as a second line end.
    if (c == '\r' && reader.peek() == '\n')
      position += reader.next() != EOF;
    ends += c == '\n' || c == '\r';
  }
  return position;
}
