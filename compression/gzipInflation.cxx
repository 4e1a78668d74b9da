/*
 * Inflates gzip data held in memory into one buffer, and estimates from headers and trailers alone
 * how large a file's data will be. inflateMembers walks the members in order, giving each the
 * stretch of buffer behind the one before it. Members that record their length are only queued on
 * the way, and inflateAll works through the queue once the walk has filled the room; the others
 * are inflated during the walk, because only that tells where the next begins.
 */
#include "compression/gzipInflation.h"

#include "compression/gzipMembers.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <new>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace compression
{
namespace
{
using Decompressor = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)>;

Decompressor newDecompressor()
{
  Decompressor decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor)
    throw std::bad_alloc();
  return decompressor;
}

// A member whose place in the buffer is known before it is inflated.
struct PlacedMember
{
  const unsigned char *member;
  std::size_t length;
  unsigned char *target;
  std::size_t inflatedBytes;
};

// Given a place to store the count, libdeflate also accepts a member that inflates to less than
// the room offered. The comparison rejects such a member, which would leave a gap of unwritten
// bytes before the next one's target.
bool inflatesExactly(libdeflate_decompressor &decompressor, const PlacedMember &placed)
{
  std::size_t inflated = 0;
  return libdeflate_gzip_decompress(&decompressor, placed.member, placed.length, placed.target, placed.inflatedBytes,
                                    &inflated) == LIBDEFLATE_SUCCESS &&
         inflated == placed.inflatedBytes;
}

// Inflates the members on up to 'threads' threads; false when one fails.
bool inflateAll(const std::vector<PlacedMember> &members, unsigned threads)
{
  // Each index is handed to exactly one thread, and the targets do not overlap, so the buffer
  // needs no lock.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // A libdeflate decompressor must not be used by two threads at once, so each thread has its
    // own.
    Decompressor decompressor = newDecompressor();
    for (std::size_t i; !failed && (i = next++) < members.size();)
      if (!inflatesExactly(*decompressor, members[i]))
        failed = true;
  };
  std::vector<std::thread> helpers;
  try
  {
    // The calling thread works too, hence the 1 added: 8 threads and 3 members start 2 helpers,
    // and a single member starts none.
    while (helpers.size() + 1 < std::min<std::size_t>(threads, members.size()))
      helpers.emplace_back(work);
  }
  catch (const std::system_error &)
  {
    // No more threads to be had: fewer inflate the same.
  }
  work();
  for (std::thread &helper : helpers)
    helper.join();
  return !failed;
}

class InputFile
{
public:
  explicit InputFile(const std::string &file) : m_fd(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~InputFile()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  // A copy would close the same descriptor a second time.
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  std::optional<std::uint64_t> size() const
  {
    struct stat info;
    if (m_fd < 0 || fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
      return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }
  // A read cut short by the file's end counts as a failure, so callers ask only for bytes that lie
  // within the size.
  bool readAt(std::uint64_t offset, unsigned char *bytes, std::size_t count) const
  {
    return pread(m_fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
  }

private:
  int m_fd;
};
} // namespace

Inflation inflateMembers(const unsigned char *compressed, std::size_t length, unsigned char *buffer,
                         std::size_t room, unsigned threads)
{
  // Members that record their lengths are placed now and inflated
  // together at the end; the others, found only by inflating them, one by
  // one on the way.
  std::vector<PlacedMember> placed;
  Decompressor decompressor = newDecompressor();
  std::size_t at = 0;
  std::size_t filled = 0;
  while (filled < room)
  {
    const std::size_t left = length - at;
    if (left == 0)
      return {Inflation::Ending::Short};
    // A recorded length that reaches past the data is not used; the member is then inflated on the
    // spot, and the outcome decides how the walk ends.
    const std::optional<std::uint32_t> recorded = recordedLengthOf(compressed + at, left);
    if (recorded && *recorded <= left)
    {
      const std::uint32_t inflatedBytes = recordedInflatedBytesOf(compressed + at + *recorded);
      // With room for 1,500,000 bytes and two members of 1,048,576 each, the first leaves 451,424,
      // so the second does not fit and the walk ends before any queued member is inflated.
      if (inflatedBytes > room - filled)
        return {Inflation::Ending::Other};
      placed.push_back({compressed + at, *recorded, buffer + filled, inflatedBytes});
      at += *recorded;
      filled += inflatedBytes;
      continue;
    }
    std::size_t taken = 0;
    std::size_t inflated = 0;
    switch (libdeflate_gzip_decompress_ex(decompressor.get(), compressed + at, left, buffer + filled, room - filled,
                                          &taken, &inflated))
    {
      case LIBDEFLATE_SUCCESS:
        at += taken;
        filled += inflated;
        continue;
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        return {Inflation::Ending::Other};
      default:
        // zlib reads a file that is no gzip file as it is, and stops at
        // bytes behind a member that are none.
        if (left < 2 || compressed[at] != 0x1f || compressed[at + 1] != 0x8b)
          return {at == 0 ? Inflation::Ending::Other : Inflation::Ending::Short};
        return {Inflation::Ending::Corrupt};
    }
  }
  return {inflateAll(placed, threads) ? Inflation::Ending::Filled : Inflation::Ending::Corrupt};
}

std::optional<std::uint64_t> recordedInflatedBytes(const std::string &file)
{
  const InputFile input(file);
  const std::optional<std::uint64_t> size = input.size();
  if (!size)
    return std::nullopt;
  std::uint64_t inflated = 0;
  for (std::uint64_t at = 0; at < *size;)
  {
    unsigned char header[recordingHeaderBytes];
    const std::size_t headerBytes = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, *size - at));
    if (!input.readAt(at, header, headerBytes))
      return std::nullopt;
    const std::optional<std::uint32_t> length = recordedLengthOf(header, headerBytes);
    unsigned char trailer[4];
    // recordedLengthOf accepts no length too short for header and trailer, so the subtraction of 4
    // cannot wrap and each pass moves forward. The sum is kept in 64 bits because each trailer
    // counts only modulo 2^32.
    if (!length || *length > *size - at || !input.readAt(at + *length - 4, trailer, 4))
      return std::nullopt;
    inflated += recordedInflatedBytesOf(trailer + 4);
    at += *length;
  }
  return inflated;
}

std::uint64_t likelyInflatedBytes(const std::string &file)
{
  if (const std::optional<std::uint64_t> recorded = recordedInflatedBytes(file))
    return *recorded;
  const InputFile input(file);
  const std::optional<std::uint64_t> size = input.size();
  unsigned char trailer[4];
  if (!size || *size < sizeof trailer || !input.readAt(*size - sizeof trailer, trailer, sizeof trailer))
    return 0;
  // The trailer is read as little-endian: the bytes 00 00 10 00 give 1,048,576.
  return recordedInflatedBytesOf(trailer + sizeof trailer);
}
} // namespace compression
