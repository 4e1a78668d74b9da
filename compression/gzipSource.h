#ifndef GZIPSOURCE_H
#define GZIPSOURCE_H

#include "compression/byteSource.h"
#include "compression/compressedInput.h"
#include "compression/isalInflation.h"

#include <cstdint>

namespace compression
{

// The bytes that zlib's gzread delivers from a file from an offset on,
// inflated once as they are read: every gzip member one after another,
// each member's CRC-32 and length checked at its end, for as long as the
// bytes behind a member begin another (what follows is not data); or the
// bytes as they are where the data do not begin as a gzip member does.
// Throws DamagedData (damagedData.h) at a member that breaks off or does
// not inflate to its trailer. A caller that needs fewer bytes than the
// data hold reads on to their end all the same, to have them checked.
class GzipSource : public ByteSource
{
public:
  // Reads the descriptor (which must outlive the source) from 'offset' on.
  GzipSource(int descriptor, std::uint64_t offset);

  std::size_t read(char *into, std::size_t bytes) override;

private:
  enum class State
  {
    BeforeMember,
    InMember,
    AsTheyAre,
    Ended
  };
  void beginMemberOrEnd();
  std::size_t inflateInto(unsigned char *into, std::size_t bytes);
  std::size_t copyAsTheyAre(unsigned char *into, std::size_t bytes);

  CompressedInput m_input;
  IsalInflation m_inflation;
  State m_state = State::BeforeMember;
  bool m_firstMember = true;
  std::uint64_t m_delivered = 0;
  std::uint64_t m_deliveredBeforeMember = 0;
};

} // namespace compression

#endif
