#include "fltfile/myendian.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int isThisMachineLittleEndian()
{
  const std::uint32_t probe = 0x87654321u;
  unsigned char lowestByte = 0;
  std::memcpy(&lowestByte, &probe, 1);
  return lowestByte == 0x21 ? 1 : 0;
}

namespace
{
// The values handed in need not be aligned, so they are moved through
// memcpy; the compiler turns each of these into a single byte-swap
// instruction.
void swap2(unsigned char *bytes)
{
  std::uint16_t v;
  std::memcpy(&v, bytes, 2);
  v = static_cast<std::uint16_t>((v << 8) | (v >> 8));
  std::memcpy(bytes, &v, 2);
}

// Exchanges the two 16-bit halves, then reverses each half.
void swap4(unsigned char *bytes)
{
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  v = (v << 16) | (v >> 16);
  v = ((v & 0x00ff00ffu) << 8) | ((v >> 8) & 0x00ff00ffu);
  std::memcpy(bytes, &v, 4);
}

// Exchanges the two 32-bit halves, then reverses each half.
void swap8(unsigned char *bytes)
{
  unsigned char low[4];
  std::memcpy(low, bytes, 4);
  std::memmove(bytes, bytes + 4, 4);
  std::memcpy(bytes + 4, low, 4);
  swap4(bytes);
  swap4(bytes + 4);
}
} // namespace

void swapbytes(void *value, int byteCount)
{
  unsigned char *bytes = static_cast<unsigned char *>(value);
  switch (byteCount)
  {
    case 2:
      swap2(bytes);
      break;
    case 4:
      swap4(bytes);
      break;
    case 8:
      swap8(bytes);
      break;
    default:
      break;
  }
}

void swapEachFloat(float *values, std::size_t count)
{
  unsigned char *bytes = reinterpret_cast<unsigned char *>(values);
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four values at a time, twice as fast as one bswap after another: the
  // bytes of each 16-bit half exchanged, then the two halves.
  for (; i + 4 <= count; i += 4)
  {
    __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 4 * i));
    four = _mm_or_si128(_mm_slli_epi16(four, 8), _mm_srli_epi16(four, 8));
    four = _mm_shufflelo_epi16(four, _MM_SHUFFLE(2, 3, 0, 1));
    four = _mm_shufflehi_epi16(four, _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 4 * i), four);
  }
#endif
  for (; i < count; ++i)
    swap4(bytes + 4 * i);
}
