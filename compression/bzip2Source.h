#ifndef BZIP2SOURCE_H
#define BZIP2SOURCE_H

#include "compression/byteSource.h"
#include "compression/compressedInput.h"

#include <bzlib.h>

#include <cstdint>

namespace compression
{

// The bytes of the bzip2 streams that follow one another in a file from
// an offset on (as bzip2 writes them, and teem's NRRD writer), inflated
// once as they are read with libbz2, which checks every block's CRC and
// every stream's combined CRC; the data end behind a stream where no
// other begins. Throws DamagedData (damagedData.h) where a stream breaks
// off or does not inflate to its checksums. A caller that needs fewer
// bytes than the data hold reads on to their end all the same, to have
// them checked.
class Bzip2Source : public ByteSource
{
public:
  // Reads the descriptor (which must outlive the source) from 'offset' on.
  Bzip2Source(int descriptor, std::uint64_t offset);
  ~Bzip2Source() override;
  Bzip2Source(const Bzip2Source &) = delete;
  Bzip2Source &operator=(const Bzip2Source &) = delete;

  std::size_t read(char *into, std::size_t bytes) override;

private:
  void beginStreamOrEnd();
  std::size_t inflateInto(char *into, std::size_t bytes);

  CompressedInput m_input;
  bz_stream m_stream{};
  bool m_inStream = false;
  bool m_ended = false;
  std::uint64_t m_delivered = 0;
};

} // namespace compression

#endif
