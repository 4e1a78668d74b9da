#ifndef READAHEAD_H
#define READAHEAD_H

#include "compression/byteSource.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace compression
{

// The bytes of another source, read ahead on a thread of their own into a
// few pieces of 1 MiB, so that inflating the data and what the caller
// does with them (converting, writing) take the time of the slower alone,
// not of both. The same bytes in the same order; what the source throws
// is thrown again where the source threw it, once the bytes before are
// handed out.
class ReadAhead : public ByteSource
{
public:
  explicit ReadAhead(std::unique_ptr<ByteSource> source);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  std::size_t read(char *into, std::size_t bytes) override;

private:
  struct Piece
  {
    std::vector<char> bytes;
    std::size_t length = 0;
  };
  void fillPieces();
  // Fills the piece from the source; whether the source goes on behind it.
  bool fill(Piece &piece, std::exception_ptr &failure);

  std::unique_ptr<ByteSource> m_source;
  std::vector<Piece> m_pieces; // a ring: filled by the thread, emptied by read()
  std::size_t m_filled = 0;    // pieces filled and not yet emptied
  std::size_t m_nextToFill = 0;
  std::size_t m_nextToEmpty = 0;
  std::size_t m_emptiedOfIt = 0; // bytes of that piece handed out
  bool m_ended = false;          // the thread has filled its last piece
  bool m_stopping = false;
  std::exception_ptr m_failure;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_thread; // last, so that it starts when all else is there
};

} // namespace compression

#endif
