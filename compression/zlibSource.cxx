/*
 * Tells gzip from zlib at the first read that asks for bytes, then inflates straight into the
 * caller's buffer until the stream ends, and turns a failed stream into a DamagedData exception.
 */
#include "compression/zlibSource.h"

#include "compression/damagedData.h"

namespace compression
{

ZlibSource::ZlibSource(int descriptor, std::uint64_t offset, std::uint64_t length)
  : m_input(descriptor, offset, length)
{
}

std::size_t ZlibSource::read(char *into, std::size_t bytes)
{
  if (m_ended || bytes == 0)
    return 0;
  if (!m_begun)
  {
    const bool gzip = m_input.ensure(2) && m_input.data()[0] == 0x1f && m_input.data()[1] == 0x8b;
    m_inflation.begin(gzip ? IsalInflation::Wrapper::Gzip : IsalInflation::Wrapper::Zlib, m_input);
    m_begun = true;
  }
  const IsalInflation::Step step = m_inflation.inflate(m_input, reinterpret_cast<unsigned char *>(into), bytes);
  switch (step.outcome)
  {
    // The room is full here, so a return of 0 to a call that asks for bytes means the stream's
    // end.
    case IsalInflation::Outcome::Filled:
      break;
    case IsalInflation::Outcome::Ended:
      m_ended = true;
      break;
    default:
      throw DamagedData("zlib", step.inflatedBeforeDamage);
  }
  return step.written;
}

} // namespace compression
