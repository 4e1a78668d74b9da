/*
 * Delivers a file's gzip members as one run of bytes, or the file's own bytes where no member
 * begins it. read runs a small state machine: beginMemberOrEnd picks the next state, inflateInto
 * returns to BeforeMember at a member's end, and copyAsTheyAre goes on until the input is used up.
 * A pass may give no bytes and only change the state.
 */
#include "compression/gzipSource.h"

#include "compression/damagedData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace compression
{

GzipSource::GzipSource(int descriptor, std::uint64_t offset) : m_input(descriptor, offset, UINT64_MAX) {}

std::size_t GzipSource::read(char *into, std::size_t bytes)
{
  unsigned char *out = reinterpret_cast<unsigned char *>(into);
  std::size_t given = 0;
  while (given < bytes && m_state != State::Ended)
  {
    if (m_state == State::BeforeMember)
      beginMemberOrEnd();
    else if (m_state == State::InMember)
      given += inflateInto(out + given, bytes - given);
    else
      given += copyAsTheyAre(out + given, bytes - given);
  }
  return given;
}

void GzipSource::beginMemberOrEnd()
{
  // ensure(2) is needed because the two bytes can fall into separate reads. A first piece of data
  // shorter than that is handed out as it is.
  const bool magic = m_input.ensure(2) && m_input.data()[0] == 0x1f && m_input.data()[1] == 0x8b;
  if (magic)
  {
    m_inflation.begin(IsalInflation::Wrapper::Gzip, m_input);
    m_state = State::InMember;
    m_deliveredBeforeMember = m_delivered;
  }
  else
    m_state = m_firstMember ? State::AsTheyAre : State::Ended;
  m_firstMember = false;
}

std::size_t GzipSource::inflateInto(unsigned char *into, std::size_t bytes)
{
  const IsalInflation::Step step = m_inflation.inflate(m_input, into, bytes);
  m_delivered += step.written;
  switch (step.outcome)
  {
    case IsalInflation::Outcome::Filled:
      break;
    case IsalInflation::Outcome::Ended:
      m_state = State::BeforeMember;
      break;
    default:
      // The step counts from the member's start, so its count is added to the total before the
      // member; m_delivered already includes part of it.
      throw DamagedData("gzip", m_deliveredBeforeMember + step.inflatedBeforeDamage);
  }
  return step.written;
}

std::size_t GzipSource::copyAsTheyAre(unsigned char *into, std::size_t bytes)
{
  if (m_input.available() == 0 && !m_input.refill())
  {
    m_state = State::Ended;
    return 0;
  }
  const std::size_t count = std::min(bytes, m_input.available());
  std::memcpy(into, m_input.data(), count);
  m_input.take(count);
  m_delivered += count;
  return count;
}

} // namespace compression
