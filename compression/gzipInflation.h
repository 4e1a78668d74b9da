#ifndef GZIPINFLATION_H
#define GZIPINFLATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Gzip data inflated whole with libdeflate: every member, one after
// another, into one buffer; members that record their lengths
// (gzipMembers.h) on several threads at once.
namespace compression
{
struct Inflation
{
  enum class Ending
  {
    Filled,  // the buffer holds the first 'room' bytes that the members inflate to
    Short,   // the members end, or stop being gzip members, before the buffer is full
    Corrupt, // a member's data do not inflate, or not to their length and checksum
    // Data that inflating whole buffers does not take, to be read the
    // usual way: bytes that are no gzip member at all (which zlib reads as
    // they are), a member that inflates to more than the room left.
    Other
  };
  Ending ending;
};

// Inflates the members that begin at 'compressed' (of 'length' bytes) into
// 'buffer', until 'room' bytes are filled; what follows is not looked at.
Inflation inflateMembers(const unsigned char *compressed, std::size_t length, unsigned char *buffer,
                         std::size_t room, unsigned threads);

// The bytes that the members of a whole gzip file inflate to, told from
// the lengths that they record alone: nothing when the file cannot be
// read or a member records no length, or the members do not end exactly
// at the file's end.
std::optional<std::uint64_t> recordedInflatedBytes(const std::string &file);

// The bytes that a gzip file is likely to inflate to, told cheaply: what
// its members record, or else what the trailer of its last member records,
// which is the whole of a file of one member below 4 GiB; 0 when the file
// cannot be read. An estimate, for memory to prepare, not a measure.
std::uint64_t likelyInflatedBytes(const std::string &file);
} // namespace compression

#endif
