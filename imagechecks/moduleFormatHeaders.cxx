#include "imagechecks/moduleFormatHeaders.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace imagechecks
{

namespace
{
constexpr std::size_t mrcHeaderLength = 1024;

// The first bytes of the file; fewer when it is shorter.
std::vector<unsigned char> firstBytes(const std::string &file, std::size_t count)
{
  std::vector<unsigned char> bytes(count);
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::uint32_t wordAt(const std::vector<unsigned char> &bytes, std::size_t offset, bool bigEndian)
{
  const unsigned char *b = bytes.data() + offset;
  return bigEndian ? std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]
                   : std::uint32_t{b[3]} << 24 | b[2] << 16 | b[1] << 8 | b[0];
}

std::int32_t intAt(const std::vector<unsigned char> &bytes, std::size_t offset, bool bigEndian = false)
{
  return static_cast<std::int32_t>(wordAt(bytes, offset, bigEndian));
}

unsigned shortAt(const std::vector<unsigned char> &bytes, std::size_t offset)
{
  return bytes[offset] | bytes[offset + 1] << 8;
}

// ITK's MRC reader tells the byte order from the stamp (17: big-endian,
// 68: little-endian); an old header without one is in the machine's order
// unless its axis map (mapc, mapr, maps: 1 to 3 each) says otherwise.
bool isBigEndianMrc(const std::vector<unsigned char> &header)
{
  if (header[212] == 17 || header[212] == 68)
    return header[212] == 17;
  for (std::size_t offset : {64, 68, 72})
  {
    const std::int32_t axis = intAt(header, offset);
    if (axis < 1 || axis > 3)
      return true;
  }
  return false;
}
} // namespace

std::optional<BmpLayout> readBmpLayout(const std::string &file)
{
  // The file header (14 bytes), then an info header of 12 (OS/2) or 40 bytes.
  const std::vector<unsigned char> bytes = firstBytes(file, 14 + 40);
  if (bytes.size() < 14 + 12)
    return std::nullopt;
  BmpLayout layout;
  layout.pixelOffset = intAt(bytes, 10);
  if (intAt(bytes, 14) == 12)
  {
    layout.depth = shortAt(bytes, 24);
    return layout;
  }
  if (bytes.size() < 14 + 40)
    return std::nullopt;
  layout.depth = shortAt(bytes, 28);
  layout.compression = wordAt(bytes, 30, false);
  layout.codeBytes = static_cast<std::uint64_t>(std::int64_t{intAt(bytes, 34)});
  return layout;
}

std::optional<std::uint64_t> mrcVoxelOffset(const std::string &file)
{
  const std::vector<unsigned char> header = firstBytes(file, mrcHeaderLength);
  if (header.size() < mrcHeaderLength)
    return std::nullopt;
  const std::int32_t extendedLength = intAt(header, 92, isBigEndianMrc(header));
  if (extendedLength < 0)
    return std::nullopt;
  return mrcHeaderLength + static_cast<std::uint64_t>(extendedLength);
}

} // namespace imagechecks
