#ifndef PARALLELSAMPLES_H
#define PARALLELSAMPLES_H

#include <cstdint>
#include <exception>
#include <functional>

namespace bridge
{

// Does the work of samples 0 to count - 1 on up to 'threads' threads (each
// thread numbered by 'worker', from 0, so that it can keep buffers of its
// own) and reports each sample on the calling thread, in sample order, once
// its work is done: 'failure' is what work(sample) threw, or null. So what
// the reports print is the same whatever the number of threads. With one
// thread, work and reports alternate on the calling thread.
//
// Once a report throws, no more work starts; the threads finish the work in
// hand and the exception passes on to the caller.
void forEachSampleInParallel(std::uint32_t count, unsigned threads,
                             const std::function<void(std::uint32_t sample, unsigned worker)> &work,
                             const std::function<void(std::uint32_t sample, std::exception_ptr failure)> &report);

} // namespace bridge

#endif
