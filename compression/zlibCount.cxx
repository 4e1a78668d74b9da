/*
 * Counts what a zlib or gzip stream inflates to by inflating it into a 64 KiB piece that is
 * overwritten each round; only the count is kept.
 */
#include "compression/zlibCount.h"

#include "compression/compressedInput.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace compression
{

std::uint64_t zlibInflatedBytes(int descriptor, std::uint64_t offset, std::uint64_t length)
{
  CompressedInput input(descriptor, offset, length);
  z_stream stream{};
  // 15 + 32: a zlib or a gzip stream, told apart by its header.
  if (inflateInit2(&stream, 15 + 32) != Z_OK)
    return 0;
  std::vector<unsigned char> piece(std::size_t{1} << 16);
  std::uint64_t inflated = 0;
  for (int status = Z_OK; status == Z_OK;)
  {
    if (input.available() == 0)
      input.refill();
    const std::size_t offered = std::min<std::size_t>(input.available(), UINT_MAX);
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(offered);
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    // With no input left and no output pending, inflate returns Z_BUF_ERROR, so a stream that is
    // cut off ends the loop just as Z_STREAM_END or a data error does.
    status = inflate(&stream, Z_NO_FLUSH);
    input.take(offered - stream.avail_in);
    inflated += piece.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  return inflated;
}

} // namespace compression
