#ifndef SAMPLEPROGRESS_H
#define SAMPLEPROGRESS_H

#include <cstdint>
#include <functional>

namespace bridge
{

// Told, on the calling thread, each time another sample is done, with the
// number done and the number in all.
using SampleProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

} // namespace bridge

#endif
