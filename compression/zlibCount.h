#ifndef ZLIBCOUNT_H
#define ZLIBCOUNT_H

#include <cstdint>

namespace compression
{

// The bytes that zlib's inflate makes of the one zlib or gzip stream (told
// apart by its header) that begins at 'offset' in the file, taking at most
// 'length' bytes of it (UINT64_MAX: up to the file's end), before the
// stream's end or its first error: what the check of an input counts, for
// the message that refuses damaged data. Read in bounded memory.
std::uint64_t zlibInflatedBytes(int descriptor, std::uint64_t offset, std::uint64_t length);

} // namespace compression

#endif
