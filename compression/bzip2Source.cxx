/*
 * Inflates concatenated bzip2 streams on demand through libbz2. read alternates between
 * beginStreamOrEnd, which sets up a decoder or marks the end, and inflateInto, which moves bytes
 * from m_input through m_stream to the caller. m_inStream tells whether m_stream holds a live
 * decoder, so it changes together with each init and end call.
 */
#include "compression/bzip2Source.h"

#include "compression/damagedData.h"

#include <algorithm>
#include <climits>
#include <new>

namespace compression
{

Bzip2Source::Bzip2Source(int descriptor, std::uint64_t offset) : m_input(descriptor, offset, UINT64_MAX) {}

Bzip2Source::~Bzip2Source()
{
  if (m_inStream)
    BZ2_bzDecompressEnd(&m_stream);
}

std::size_t Bzip2Source::read(char *into, std::size_t bytes)
{
  std::size_t given = 0;
  while (given < bytes && !m_ended)
  {
    if (!m_inStream)
      beginStreamOrEnd();
    else
      given += inflateInto(into + given, bytes - given);
  }
  return given;
}

// Behind a stream's end, only another stream (its "BZh" magic, which
// libbz2 checks) goes on; anything else ends the data.
void Bzip2Source::beginStreamOrEnd()
{
  if (!m_input.ensure(1) || m_input.data()[0] != 'B')
  {
    m_ended = true;
    return;
  }
  m_stream = bz_stream{};
  if (BZ2_bzDecompressInit(&m_stream, 0, 0) != BZ_OK)
    throw std::bad_alloc();
  m_inStream = true;
}

std::size_t Bzip2Source::inflateInto(char *into, std::size_t bytes)
{
  // Even when no more bytes come, the decoder is still called: it may hold output that the last
  // buffer had no room for.
  if (m_input.available() == 0)
    m_input.refill();
  const std::size_t offered = std::min<std::size_t>(m_input.available(), UINT_MAX);
  const std::size_t space = std::min<std::size_t>(bytes, UINT_MAX);
  m_stream.next_in = reinterpret_cast<char *>(m_input.data());
  m_stream.avail_in = static_cast<unsigned>(offered);
  m_stream.next_out = into;
  m_stream.avail_out = static_cast<unsigned>(space);
  // BZ_OK with nothing consumed or produced means a starved decoder: if a refill brings bytes, 0
  // is returned and read calls again; if not, the stream broke off.
  const int status = BZ2_bzDecompress(&m_stream);
  const std::size_t consumed = offered - m_stream.avail_in;
  const std::size_t produced = space - m_stream.avail_out;
  m_input.take(consumed);
  m_delivered += produced;
  if (status == BZ_STREAM_END)
  {
    BZ2_bzDecompressEnd(&m_stream);
    m_inStream = false;
  }
  else if (status != BZ_OK || (consumed == 0 && produced == 0 && !m_input.refill()))
    throw DamagedData("bzip2", m_delivered);
  return produced;
}

} // namespace compression
