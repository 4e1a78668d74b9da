/*
 * Turns a file's size into one large heap block, marks the block for huge pages and frees it
 * untouched, so later allocations reuse its range.
 */
#include "tools/hugePageHeap.h"

#include "filenames/fileNames.h"
#include "compression/gzipInflation.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace tools
{

void prepareHeapFor(std::size_t bytes)
{
  const std::size_t hugePage = std::size_t{2} << 20;
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (bytes == 0)
    return;

  // Rounding inwards loses less than one huge page at each end: 3 MiB becomes 7, and from address
  // 16 the span from 2 to 6 MiB is marked.
  bytes += 2 * hugePage;
  void *block = std::malloc(bytes);
  if (!block)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(hugePage - 1);
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);
}

void prepareHeapForFile(const char *fileName, unsigned copies)
{
  struct stat info;
  if (stat(fileName, &info) != 0 || !S_ISREG(info.st_mode))
  {
    // Size unknown, but the allocator settings still apply.
    prepareHeapFor(0);
    return;
  }
  const auto fileBytes = static_cast<std::size_t>(info.st_size);
  if (!filenames::hasSuffix(fileName, ".gz"))
    return prepareHeapFor(copies * fileBytes);
  prepareHeapFor(fileBytes + copies * compression::likelyInflatedBytes(fileName));
}

} // namespace tools
