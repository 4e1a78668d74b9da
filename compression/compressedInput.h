#ifndef COMPRESSEDINPUT_H
#define COMPRESSEDINPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compression
{

// The compressed bytes of an inflating source: read from a descriptor
// (not owned, never moved: each read says where it reads) from an offset
// on, at most a given length of them, a piece at a time into a buffer of
// fixed size, so that a file of any size is inflated in bounded memory.
// The first reads are small, and grow up to the buffer's size.
class CompressedInput
{
public:
  // 'length': the most bytes to take; UINT64_MAX for all up to the file's end.
  CompressedInput(int descriptor, std::uint64_t offset, std::uint64_t length);

  // The bytes at hand, not yet taken.
  unsigned char *data() { return m_buffer.data() + m_start; }
  std::size_t available() const { return m_end - m_start; }
  void take(std::size_t bytes) { m_start += bytes; }

  // Where the bytes at hand begin in the file, and how many bytes of the
  // input are left from there on.
  std::uint64_t offsetAtHand() const { return m_next - available(); }
  std::uint64_t bytesLeft() const { return m_unread == UINT64_MAX ? UINT64_MAX : m_unread + available(); }
  int descriptor() const { return m_descriptor; }

  // Reads more behind the bytes at hand (moved to the buffer's start);
  // false when the input has no more, or no room is left for them.
  // Throws std::system_error where the file cannot be read.
  bool refill();
  // Refills until at least 'bytes' are at hand or the input has no more;
  // whether they are.
  bool ensure(std::size_t bytes);

private:
  int m_descriptor;
  std::uint64_t m_next;   // the file offset of the next byte to read
  std::uint64_t m_unread; // of the length
  std::vector<unsigned char> m_buffer;
  std::size_t m_start = 0;
  std::size_t m_end = 0;
  std::size_t m_nextRead; // the most bytes that the next read takes
};

} // namespace compression

#endif
