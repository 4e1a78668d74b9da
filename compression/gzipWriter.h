#ifndef GZIPWRITER_H
#define GZIPWRITER_H

#include "descriptors/descriptorStream.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A gzip file written through a descriptor from bytes that come in any
// pieces: cut into members of fixed shares (gzipMembers.h), compressed with
// libdeflate on up to 'threads' threads at once and written in order, so
// that the file is the same for any number of threads. It holds at most
// two members per thread at a time, whatever the length of the data.
struct libdeflate_compressor;

namespace compression
{

struct GzipSettings
{
  int level = 6;        // libdeflate's, 1 (fastest) to 12 (smallest)
  unsigned threads = 1; // that compress at once
};

class GzipWriter
{
public:
  // Writes from the descriptor's current offset on.
  GzipWriter(int descriptor, const GzipSettings &settings);
  // Abandons what is not written yet.
  ~GzipWriter();
  GzipWriter(const GzipWriter &) = delete;
  GzipWriter &operator=(const GzipWriter &) = delete;

  // Throws std::system_error with the system's reason when writing fails.
  void write(const void *bytes, std::size_t count);
  // Compresses and writes the rest; a file of no bytes is one empty
  // member. Throws as write does.
  void finish();

private:
  struct Member
  {
    std::vector<unsigned char> share;
    std::vector<unsigned char> compressed;
    bool ready = false;
  };

  void submit();
  void compressOnWorkers();
  void writeReadyMembers(std::size_t mostInFlight);
  void writeOut(const std::vector<unsigned char> &bytes);

  descriptors::DescriptorOutputBuffer m_out;
  GzipSettings m_settings;
  // Compresses on the calling thread when there are no workers.
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> m_compressor;
  std::unique_ptr<Member> m_filling;
  bool m_anyMember = false;
  // Members in the order of the file; the workers take them from
  // m_nextToCompress on.
  std::deque<std::unique_ptr<Member>> m_inFlight;
  std::size_t m_nextToCompress = 0;
  std::vector<std::unique_ptr<Member>> m_spare;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::exception_ptr m_failure; // of a worker
  std::vector<std::thread> m_workers;
};

// Compresses the bytes that the input descriptor reads from its current
// offset to its end into the output descriptor. Throws std::system_error
// when reading or writing fails.
void compressFile(int input, int output, const GzipSettings &settings);
} // namespace compression

#endif
