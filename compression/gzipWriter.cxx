#include "compression/gzipWriter.h"

#include "compression/gzipMembers.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <unistd.h>

namespace compression
{
namespace
{
using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)>;

// Null only where memory runs out: the levels are checked where they are
// chosen.
Compressor compressorAt(int level)
{
  Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor)
    throw std::bad_alloc();
  return compressor;
}

unsigned workersFor(unsigned threads)
{
  return std::max(1u, std::min(threads, std::thread::hardware_concurrency()));
}
} // namespace

GzipWriter::GzipWriter(int descriptor, const GzipSettings &settings)
  : m_out(descriptor), m_settings(settings), m_compressor(nullptr, libdeflate_free_compressor),
    m_filling(std::make_unique<Member>())
{
  const unsigned threads = workersFor(settings.threads);
  m_workers.reserve(threads);
  try
  {
    while (threads > 1 && m_workers.size() < threads)
      m_workers.emplace_back([this] { compressOnWorkers(); });
  }
  catch (const std::system_error &)
  {
    // No more threads to be had (a process limit, no room for a stack):
    // those that started compress, the file stays the same.
  }
  m_settings.threads = static_cast<unsigned>(m_workers.size());
  if (m_workers.empty())
    m_compressor = compressorAt(m_settings.level);
}

GzipWriter::~GzipWriter()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread &worker : m_workers)
    worker.join();
}

void GzipWriter::write(const void *bytes, std::size_t count)
{
  const auto *next = static_cast<const unsigned char *>(bytes);
  while (count > 0)
  {
    std::vector<unsigned char> &share = m_filling->share;
    const std::size_t taken = std::min(count, memberShare - share.size());
    share.insert(share.end(), next, next + taken);
    next += taken;
    count -= taken;
    if (share.size() == memberShare)
      submit();
  }
}

void GzipWriter::finish()
{
  if (!m_filling->share.empty() || !m_anyMember)
    submit();
  writeReadyMembers(0);
  if (m_out.pubsync() != 0)
    throw std::system_error(m_out.error(), std::generic_category());
}

// Hands the member being filled on, to be compressed here with one thread
// or by the workers, and starts the next.
void GzipWriter::submit()
{
  m_anyMember = true;
  std::unique_ptr<Member> member = std::move(m_filling);
  if (m_workers.empty())
  {
    member->compressed.clear();
    appendMember(*m_compressor, m_settings.level, member->share.data(), member->share.size(),
                 member->compressed);
    writeOut(member->compressed);
    member->share.clear();
    m_filling = std::move(member);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.push_back(std::move(member));
    if (!m_spare.empty())
    {
      m_filling = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  m_changed.notify_all();
  if (!m_filling)
    m_filling = std::make_unique<Member>();
  writeReadyMembers(2 * m_workers.size());
}

// A worker that fails (no memory) stops, and the writer throws its
// failure where it waits for the member.
void GzipWriter::compressOnWorkers()
{
  std::unique_lock<std::mutex> lock(m_mutex);
  try
  {
    const Compressor compressor = compressorAt(m_settings.level);
    while (true)
    {
      m_changed.wait(lock, [this] { return m_stopping || m_nextToCompress < m_inFlight.size(); });
      if (m_stopping)
        return;
      Member &member = *m_inFlight[m_nextToCompress++];
      lock.unlock();
      member.compressed.clear();
      appendMember(*compressor, m_settings.level, member.share.data(), member.share.size(), member.compressed);
      lock.lock();
      member.ready = true;
      m_changed.notify_all();
    }
  }
  catch (...)
  {
    if (!lock.owns_lock())
      lock.lock();
    m_failure = std::current_exception();
    m_changed.notify_all();
  }
}

// Writes the members at the head of the file that are compressed, waiting
// for them while more than 'mostInFlight' are in hand.
void GzipWriter::writeReadyMembers(std::size_t mostInFlight)
{
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_inFlight.empty())
  {
    if (!m_inFlight.front()->ready)
    {
      if (m_inFlight.size() <= mostInFlight)
        return;
      m_changed.wait(lock, [this] { return m_failure || m_inFlight.front()->ready; });
      if (m_failure)
        std::rethrow_exception(m_failure);
    }
    std::unique_ptr<Member> member = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    --m_nextToCompress;
    lock.unlock();
    writeOut(member->compressed);
    member->share.clear();
    member->ready = false;
    lock.lock();
    m_spare.push_back(std::move(member));
  }
}

void GzipWriter::writeOut(const std::vector<unsigned char> &bytes)
{
  const auto count = static_cast<std::streamsize>(bytes.size());
  if (m_out.sputn(reinterpret_cast<const char *>(bytes.data()), count) != count)
    throw std::system_error(m_out.error(), std::generic_category());
}

void compressFile(int input, int output, const GzipSettings &settings)
{
  GzipWriter writer(output, settings);
  std::vector<unsigned char> piece(memberShare);
  while (true)
  {
    const ssize_t got = ::read(input, piece.data(), piece.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::system_error(errno, std::generic_category());
    if (got == 0)
      break;
    writer.write(piece.data(), static_cast<std::size_t>(got));
  }
  writer.finish();
}
} // namespace compression
