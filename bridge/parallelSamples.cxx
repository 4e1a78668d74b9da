/*
 * Runs the work on several threads while the calling thread reports the outcomes in sample order.
 * Workers draw sample numbers from a shared atomic counter and file each outcome under a mutex;
 * the caller waits for sample 0, then 1, and so on, in whatever order the work finishes. An
 * exception from the work becomes a value handed to the report, while one from a report unwinds
 * through Workers, whose destructor stops and joins the threads.
 */
#include "bridge/parallelSamples.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge
{

namespace
{
// Turns an exception into a value, since one that left a thread's function would end the program.
std::exception_ptr failureOf(const std::function<void(std::uint32_t, unsigned)> &work, std::uint32_t sample,
                             unsigned worker)
{
  try
  {
    work(sample, worker);
  }
  catch (...)
  {
    return std::current_exception();
  }
  return nullptr;
}

// The samples whose work is done, shared by the workers and the reporting
// thread.
class SampleProgress
{
public:
  explicit SampleProgress(std::uint32_t count) : m_done(count, false), m_failures(count) {}

  // The next sample to work on, or false when there is none left or the
  // run is stopping.
  bool takeNext(std::uint32_t count, std::uint32_t &sample)
  {
    if (m_stopping)
      return false;
    // The atomic increment gives each sample to a single worker. The counter runs past count, as
    // each worker that finds nothing left still raises it once.
    sample = m_next++;
    return sample < count;
  }

  void finish(std::uint32_t sample, std::exception_ptr failure)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both entries are set under the lock; vector<bool> packs the flags of neighbouring samples
    // together, so workers could not set them apart without it.
    m_failures[sample] = failure;
    m_done[sample] = true;
    m_changed.notify_all();
  }

  std::exception_ptr awaitSample(std::uint32_t sample)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a sample finished earlier is returned at once.
    m_changed.wait(lock, [&] { return bool(m_done[sample]); });
    return m_failures[sample];
  }

  void stop() { m_stopping = true; }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_done;
  std::vector<std::exception_ptr> m_failures;
  std::atomic<std::uint32_t> m_next{0};
  std::atomic<bool> m_stopping{false};
};

// Stops the workers and waits for them on every way out, a throwing report
// included.
class Workers
{
public:
  explicit Workers(SampleProgress &progress) : m_progress(progress) {}
  ~Workers()
  {
    // Stopping comes before joining; otherwise, after a throwing report, the workers would first
    // go through all the remaining samples.
    m_progress.stop();
    for (std::thread &thread : m_threads)
      thread.join();
  }
  void start(std::function<void()> run) { m_threads.emplace_back(std::move(run)); }

private:
  SampleProgress &m_progress;
  std::vector<std::thread> m_threads;
};
} // namespace

void forEachSampleInParallel(std::uint32_t count, unsigned threads,
                             const std::function<void(std::uint32_t sample, unsigned worker)> &work,
                             const std::function<void(std::uint32_t sample, std::exception_ptr failure)> &report)
{
  if (threads <= 1 || count <= 1)
  {
    for (std::uint32_t sample = 0; sample < count; ++sample)
      report(sample, failureOf(work, sample, 0));
    return;
  }
  // Declared before the workers, so it is destroyed after them and outlives the threads that refer
  // to it.
  SampleProgress progress(count);
  Workers workers(progress);
  // No more threads than samples: 8 threads for 3 samples start only 3.
  for (unsigned worker = 0; worker < std::min<std::uint32_t>(threads, count); ++worker)
    workers.start([&progress, &work, count, worker] {
      for (std::uint32_t sample; progress.takeNext(count, sample);)
        progress.finish(sample, failureOf(work, sample, worker));
    });
  for (std::uint32_t sample = 0; sample < count; ++sample)
    report(sample, progress.awaitSample(sample));
}

} // namespace bridge
