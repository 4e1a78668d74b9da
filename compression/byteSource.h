#ifndef BYTESOURCE_H
#define BYTESOURCE_H

#include <cstddef>

namespace compression
{

// The bytes of an image's data, in the order they are stored, handed out a
// piece at a time so that no reader needs the whole data in memory: read
// from a file as they are, or inflated as they come (gzip, zlib, bzip2).
// A source that inflates checks what it inflates as it goes (lengths and
// checksums) and reports damaged or cut data by throwing
// std::runtime_error; it never hands out bytes past the end of its data.
class ByteSource
{
public:
  virtual ~ByteSource() = default;
  // Fills 'into' with up to 'bytes' bytes and returns how many it gave:
  // fewer only where the data end, 0 once they have ended.
  virtual std::size_t read(char *into, std::size_t bytes) = 0;
};

} // namespace compression

#endif
