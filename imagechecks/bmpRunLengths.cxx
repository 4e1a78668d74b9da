#include "imagechecks/bmpRunLengths.h"

#include <fstream>
#include <optional>

namespace imagechecks
{

namespace
{
// The codes, a byte at a time, none past their end.
class Codes
{
public:
  Codes(const std::string &file, std::uint64_t offset, std::uint64_t length)
    : m_in(file, std::ios::binary), m_left(length)
  {
    m_in.seekg(static_cast<std::streamoff>(offset));
  }

  bool anyLeft() const { return m_left > 0; }
  bool fileEnded() const { return m_fileEnded; }

  // None past the codes' end, or the file's.
  std::optional<unsigned char> next()
  {
    if (m_left == 0)
      return std::nullopt;
    --m_left;
    const int byte = m_in.get();
    if (byte == std::char_traits<char>::eof())
    {
      m_fileEnded = true;
      return std::nullopt;
    }
    return static_cast<unsigned char>(byte);
  }

private:
  std::ifstream m_in;
  std::uint64_t m_left;
  bool m_fileEnded = false;
};

// Where ITK's reader writes the next pixel: its row counts down from the
// top of its buffer, which holds the file's bottom row.
struct Cursor
{
  std::int64_t row;
  std::uint64_t column = 0;
  std::uint64_t written = 0;
};

const char *const pastTheCodes =
  "its RLE codes run past the bytes that its header gives them, and ITK's BMP reader reads on beyond them";
const char *const beyondTheImage =
  "its RLE codes place pixels beyond its rows, where ITK's BMP reader writes past its buffer";

// One code; a fault, or empty. `ended` is set by the code that ends the
// image.
std::string traceCode(Codes &codes, unsigned char first, Cursor &cursor, std::uint64_t width, std::uint64_t height,
                      bool &ended)
{
  const std::optional<unsigned char> second = codes.next();
  if (!second)
    return pastTheCodes;
  const auto place = [&](std::uint64_t pixels) {
    if (cursor.row < 0 || static_cast<std::uint64_t>(cursor.row) >= height || cursor.column + pixels > width)
      return false;
    cursor.column += pixels;
    cursor.written += pixels;
    return true;
  };
  if (first > 0)
    return place(first) ? "" : beyondTheImage;
  switch (*second)
  {
    case 0: // end of the row
      --cursor.row;
      cursor.column = 0;
      return "";
    case 1: // end of the image
      ended = true;
      return "";
    case 2: // a move right and down
    {
      const std::optional<unsigned char> right = codes.next();
      const std::optional<unsigned char> down = codes.next();
      if (!right || !down)
        return pastTheCodes;
      cursor.column += *right;
      cursor.row -= *down;
      return "";
    }
    default: // that many pixels as they are, padded to an even count
    {
      if (!place(*second))
        return beyondTheImage;
      for (unsigned pixel = 0; pixel < *second; ++pixel)
        if (!codes.next())
          return pastTheCodes;
      if (*second % 2 != 0)
        codes.next();
      return "";
    }
  }
}
} // namespace

std::string runLengthFault(const std::string &file, std::uint64_t offset, std::uint64_t codeBytes,
                           std::uint64_t width, std::uint64_t height)
{
  Codes codes(file, offset, codeBytes);
  Cursor cursor{static_cast<std::int64_t>(height) - 1};
  bool ended = false;
  while (!ended && codes.anyLeft())
  {
    const std::optional<unsigned char> first = codes.next();
    const std::string fault = first ? traceCode(codes, *first, cursor, width, height, ended) : "";
    if (codes.fileEnded())
      return "";
    if (!fault.empty())
      return fault;
  }
  const std::uint64_t pixels = width * height;
  if (cursor.written == pixels)
    return "";
  return "its RLE codes set " + std::to_string(cursor.written) + " of its " + std::to_string(pixels) +
         " pixels, and ITK's BMP reader leaves the others as its memory held them";
}

} // namespace imagechecks
