/*
 * Passes a source's bytes from a background thread to the caller through a ring of four 1 MiB
 * pieces. The thread runs fillPieces(), which fills one piece at a time while one is free; read()
 * copies from the oldest filled piece and hands it back once it is used up. The count m_filled,
 * guarded by m_mutex, decides which side owns a piece, so filling and copying need no lock. One
 * condition variable wakes both sides.
 */
#include "compression/readAhead.h"

#include <algorithm>
#include <cstring>

namespace compression
{
namespace
{
constexpr std::size_t pieceBytes = std::size_t{1} << 20;
constexpr std::size_t pieceCount = 4;
} // namespace

ReadAhead::ReadAhead(std::unique_ptr<ByteSource> source)
  : m_source(std::move(source)), m_pieces(pieceCount), m_thread([this] { fillPieces(); })
{
}

ReadAhead::~ReadAhead()
{
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void ReadAhead::fillPieces()
{
  for (bool goesOn = true; goesOn;)
  {
    std::size_t index;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stopping || m_filled < m_pieces.size(); });
      if (m_stopping)
        return;
      index = m_nextToFill;
    }
    // A piece that is not filled is the thread's alone.
    std::exception_ptr failure;
    goesOn = fill(m_pieces[index], failure);
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      // The last piece, its failure and the end are published under one lock, so read() cannot
      // find the ring empty and ended while the failure is still missing.
      ++m_filled;
      m_nextToFill = (index + 1) % m_pieces.size();
      m_failure = failure;
      m_ended = !goesOn;
    }
    m_changed.notify_all();
  }
}

bool ReadAhead::fill(Piece &piece, std::exception_ptr &failure)
{
  piece.bytes.resize(pieceBytes);
  piece.length = 0;
  try
  {
    while (piece.length < pieceBytes)
    {
      const std::size_t got = m_source->read(piece.bytes.data() + piece.length, pieceBytes - piece.length);
      if (got == 0)
        return false;
      piece.length += got;
    }
    return true;
  }
  catch (...)
  {
    failure = std::current_exception();
    return false;
  }
}

std::size_t ReadAhead::read(char *into, std::size_t bytes)
{
  std::size_t given = 0;
  while (given < bytes)
  {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_filled > 0 || m_ended; });
      if (m_filled == 0)
      {
        if (m_failure)
          std::rethrow_exception(m_failure);
        return given;
      }
    }
    // A filled piece is read()'s alone until it is handed back.
    const Piece &piece = m_pieces[m_nextToEmpty];
    const std::size_t count = std::min(bytes - given, piece.length - m_emptiedOfIt);
    std::memcpy(into + given, piece.bytes.data() + m_emptiedOfIt, count);
    given += count;
    m_emptiedOfIt += count;
    // True at once for a piece of length 0, which the thread hands over last when the source ends
    // exactly at a piece's edge, such as after 1 MiB.
    if (m_emptiedOfIt == piece.length)
    {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_filled;
        m_nextToEmpty = (m_nextToEmpty + 1) % m_pieces.size();
        m_emptiedOfIt = 0;
      }
      m_changed.notify_all();
    }
  }
  return given;
}

} // namespace compression
