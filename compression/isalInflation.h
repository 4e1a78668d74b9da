#ifndef ISALINFLATION_H
#define ISALINFLATION_H

#include "compression/compressedInput.h"

#include <cstddef>
#include <memory>

struct inflate_state;

namespace compression
{

// One gzip member or zlib stream inflated with ISA-L's streaming inflater,
// which checks its trailer itself: a gzip member's CRC-32 and length, a
// zlib stream's Adler-32. Its state (some 50 KiB) is made once and begun
// again for every stream.
class IsalInflation
{
public:
  enum class Wrapper
  {
    Gzip,
    Zlib
  };
  enum class Outcome
  {
    Filled,  // the room is full; the stream goes on
    Ended,   // the stream ended, its trailer right
    Cut,         // the input ended before the stream did
    WrongTrailer, // the stream inflated whole, but not to its checksum or length
    Undecodable   // the stream holds what no deflate stream does
  };
  struct Step
  {
    std::size_t written;
    Outcome outcome;
    // Where the stream failed: the bytes that it inflates to before the
    // damage, from its start, counted as zlib's inflate counts them.
    std::uint64_t inflatedBeforeDamage = 0;
  };

  IsalInflation();
  ~IsalInflation();
  IsalInflation(const IsalInflation &) = delete;
  IsalInflation &operator=(const IsalInflation &) = delete;

  // Begins a stream at the input's next byte.
  void begin(Wrapper wrapper, const CompressedInput &input);
  // Inflates from the input into 'into' until 'room' bytes are written or
  // the stream ends or fails.
  Step inflate(CompressedInput &input, unsigned char *into, std::size_t room);

private:
  std::uint64_t inflatedBeforeDamage(Outcome outcome, const CompressedInput &input) const;

  std::unique_ptr<inflate_state> m_state;
  std::uint64_t m_streamStart = 0;
  std::uint64_t m_streamLength = 0; // the most bytes of the input that it may take
  std::uint64_t m_streamWritten = 0;
};

} // namespace compression

#endif
