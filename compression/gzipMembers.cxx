#include "compression/gzipMembers.h"

#include <libdeflate.h>

#include <stdexcept>

namespace compression
{
namespace
{
constexpr unsigned char gzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char deflateMethod = 8;
constexpr unsigned char extraFieldFlag = 0x04;
constexpr unsigned char unixSystem = 3;
constexpr std::size_t trailerBytes = 8; // CRC-32 and ISIZE

void appendLittleEndian(std::vector<unsigned char> &bytes, std::uint32_t value, unsigned count)
{
  for (unsigned i = 0; i < count; ++i)
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::uint32_t littleEndianAt(const unsigned char *bytes, unsigned count)
{
  std::uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i)
    value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

void putLittleEndian(unsigned char *bytes, std::uint32_t value)
{
  for (unsigned i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// RFC 1952's extra flags: 2 for the slowest compression, 4 for the fastest.
unsigned char extraFlagsFor(int level)
{
  return level >= 8 ? 2 : level <= 1 ? 4 : 0;
}

// The length of the member's extra field, the field itself at 'extra', or
// nothing when it holds no "ML" subfield of four bytes.
std::optional<std::uint32_t> recordedLength(const unsigned char *extra, std::size_t length)
{
  for (std::size_t at = 0; at + 4 <= length;)
  {
    const std::size_t fieldLength = littleEndianAt(extra + at + 2, 2);
    if (extra[at] == 'M' && extra[at + 1] == 'L' && fieldLength == 4 && at + 8 <= length)
      return littleEndianAt(extra + at + 4, 4);
    at += 4 + fieldLength;
  }
  return std::nullopt;
}
} // namespace

void appendMember(libdeflate_compressor &compressor, int level, const void *bytes, std::size_t count,
                  std::vector<unsigned char> &member)
{
  // Magic, method, flags, modification time (none), extra flags, system,
  // then the extra field: its length, the subfield "ML" with its length,
  // and the member's length.
  const std::size_t start = member.size();
  member.insert(member.end(), {gzipMagic[0], gzipMagic[1], deflateMethod, extraFieldFlag});
  appendLittleEndian(member, 0, 4);
  member.push_back(extraFlagsFor(level));
  member.push_back(unixSystem);
  appendLittleEndian(member, 8, 2);
  member.insert(member.end(), {'M', 'L'});
  appendLittleEndian(member, 4, 2);
  appendLittleEndian(member, 0, 4); // the length, known once compressed
  const std::size_t deflateStart = member.size();
  member.resize(deflateStart + libdeflate_deflate_compress_bound(&compressor, count));
  const std::size_t compressed =
    libdeflate_deflate_compress(&compressor, bytes, count, member.data() + deflateStart, member.size() - deflateStart);
  if (compressed == 0)
    throw std::logic_error("libdeflate found no room within its own bound");
  member.resize(deflateStart + compressed);
  appendLittleEndian(member, libdeflate_crc32(0, bytes, count), 4);
  appendLittleEndian(member, static_cast<std::uint32_t>(count), 4);
  putLittleEndian(member.data() + start + 16, static_cast<std::uint32_t>(member.size() - start));
}

std::optional<std::uint32_t> recordedLengthOf(const unsigned char *header, std::size_t available)
{
  if (available < 12 || header[0] != gzipMagic[0] || header[1] != gzipMagic[1] || header[2] != deflateMethod ||
      !(header[3] & extraFieldFlag))
    return std::nullopt;
  const std::size_t extraLength = littleEndianAt(header + 10, 2);
  if (12 + extraLength > available)
    return std::nullopt;
  const std::optional<std::uint32_t> length = recordedLength(header + 12, extraLength);
  if (!length || *length < 12 + extraLength + trailerBytes)
    return std::nullopt;
  return length;
}

std::uint32_t recordedInflatedBytesOf(const unsigned char *memberEnd)
{
  return littleEndianAt(memberEnd - 4, 4);
}
} // namespace compression
