#include "compression/isalInflation.h"

#include "compression/zlibCount.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>

namespace compression
{

IsalInflation::IsalInflation() : m_state(new inflate_state) {}

IsalInflation::~IsalInflation() = default;

void IsalInflation::begin(Wrapper wrapper, const CompressedInput &input)
{
  isal_inflate_init(m_state.get());
  // Set after the initialisation, which clears it.
  m_state->crc_flag = wrapper == Wrapper::Gzip ? ISAL_GZIP : ISAL_ZLIB;
  m_streamStart = input.offsetAtHand();
  m_streamLength = input.bytesLeft();
  m_streamWritten = 0;
}

IsalInflation::Step IsalInflation::inflate(CompressedInput &input, unsigned char *into, std::size_t room)
{
  inflate_state &state = *m_state;
  std::size_t written = 0;
  while (written < room)
  {
    if (input.available() == 0)
      input.refill();
    const std::size_t offered = std::min<std::size_t>(input.available(), UINT_MAX);
    const std::size_t space = std::min<std::size_t>(room - written, UINT_MAX);
    state.next_in = input.data();
    state.avail_in = static_cast<std::uint32_t>(offered);
    state.next_out = into + written;
    state.avail_out = static_cast<std::uint32_t>(space);
    const int status = isal_inflate(&state);
    const std::size_t consumed = offered - state.avail_in;
    const std::size_t produced = space - state.avail_out;
    input.take(consumed);
    written += produced;
    m_streamWritten += produced;
    Outcome outcome = Outcome::Filled;
    if (status == ISAL_INCORRECT_CHECKSUM)
      outcome = Outcome::WrongTrailer;
    // A zlib stream that asks for a preset dictionary is one that zlib's
    // reader cannot inflate either.
    else if (status < 0 || status == ISAL_NEED_DICT)
      outcome = Outcome::Undecodable;
    else if (state.block_state == ISAL_BLOCK_FINISH)
      return {written, Outcome::Ended};
    else if (consumed == 0 && produced == 0 && !input.refill())
      outcome = Outcome::Cut;
    if (outcome != Outcome::Filled)
      return {written, outcome, inflatedBeforeDamage(outcome, input)};
  }
  return {written, Outcome::Filled};
}

// A stream that fails only at its trailer has been written whole, as zlib
// writes it. Before a symbol that cannot be decoded, or where the input
// breaks off, ISA-L writes a byte or a few more or fewer than zlib does
// (and in small rooms its own buffer keeps some): zlib counts them again,
// up to the damage alone.
std::uint64_t IsalInflation::inflatedBeforeDamage(Outcome outcome, const CompressedInput &input) const
{
  if (outcome == Outcome::WrongTrailer)
    return m_streamWritten;
  return zlibInflatedBytes(input.descriptor(), m_streamStart, m_streamLength);
}

} // namespace compression
