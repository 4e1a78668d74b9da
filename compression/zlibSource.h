#ifndef ZLIBSOURCE_H
#define ZLIBSOURCE_H

#include "compression/byteSource.h"
#include "compression/compressedInput.h"
#include "compression/isalInflation.h"

#include <cstdint>

namespace compression
{

// The bytes of one zlib stream (or gzip stream, told apart by its first
// two bytes, as zlib's inflate does when asked to), inflated once as they
// are read, as MetaImage files store their compressed data: its Adler-32
// (or CRC-32 and length) checked at its end; what follows the stream is
// not data. Throws DamagedData (damagedData.h) where the stream breaks off
// within the bytes it may take or does not inflate to its trailer. A
// caller that needs fewer bytes than the stream holds reads on to its end
// all the same, to have it checked.
class ZlibSource : public ByteSource
{
public:
  // Reads the descriptor (which must outlive the source) from 'offset' on,
  // at most 'length' bytes of it (UINT64_MAX: up to the file's end).
  ZlibSource(int descriptor, std::uint64_t offset, std::uint64_t length);

  std::size_t read(char *into, std::size_t bytes) override;

private:
  CompressedInput m_input;
  IsalInflation m_inflation;
  bool m_begun = false;
  bool m_ended = false;
};

} // namespace compression

#endif
