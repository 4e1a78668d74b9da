#ifndef HUGEPAGEHEAP_H
#define HUGEPAGEHEAP_H

#include <cstddef>

namespace tools
{

// Prepares the heap of a program that is about to read the named file into
// large blocks of fresh memory, 'copies' times the size of its data in all:
// of a gzip-compressed file (a name ending in ".gz"), the bytes that it
// inflates to, and the file itself, which is read whole beside them.
//
// Fresh memory costs a page fault per 4 KiB page as it is first written,
// which dominates reading hundreds of megabytes, all the more on virtual
// machines. Blocks of a few MiB get huge pages only where a whole 2 MiB span
// of them lies in memory marked for it, so large blocks are made to come
// from the heap (and to stay there when freed, for reuse), and the heap is
// grown once to the size needed and marked for huge pages: the blocks are
// then carved from it one after another.
//
// It changes the process's allocator settings, so it belongs at the start
// of a program's main. Everything it does is advice: where the kernel does
// not take it, the program works the same, only slower.
void prepareHeapForFile(const char *fileName, unsigned copies);
// The same for blocks of the given number of bytes in all.
void prepareHeapFor(std::size_t bytes);

} // namespace tools

#endif
