#ifndef GZIPMEMBERS_H
#define GZIPMEMBERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct libdeflate_compressor;

// The gzip files that the tools write: a series of gzip members, each the
// compression of its own share of the data (the last may be shorter),
// which every gzip reader (zlib's gzread, gzip, Python's gzip module)
// inflates one after another into the data. Members compressed apart can
// be compressed, and inflated, on every core at once; their shares are
// fixed, so the file is the same whatever the number of threads.
//
// Each member records its own length in bytes in an extra field of its
// header (subfield "ML", four bytes, little-endian), as BGZF records its
// blocks' sizes, so that a reader finds the next member without inflating
// this one. Readers that do not know the field pass over it, as RFC 1952
// asks of them.
namespace compression
{
// The uncompressed bytes of every member but the last: large enough that
// losing the window of earlier data at each member's start costs a tenth
// of a percent of compression, small enough that a volume of a few MiB
// keeps every core busy.
constexpr std::size_t memberShare = std::size_t{1} << 20;

// The member of the given bytes (at most memberShare of them), compressed
// by the compressor at its level, appended to 'member'.
void appendMember(libdeflate_compressor &compressor, int level, const void *bytes, std::size_t count,
                  std::vector<unsigned char> &member);

// The length that the member whose header begins at 'header' records,
// told from the first 'available' bytes: nothing when they are no gzip
// member's header or record no length, or a length too short for the
// header and trailer.
std::optional<std::uint32_t> recordedLengthOf(const unsigned char *header, std::size_t available);

// The bytes that a member inflates to, modulo 2^32, as its trailer records
// them: the four bytes before 'memberEnd'.
std::uint32_t recordedInflatedBytesOf(const unsigned char *memberEnd);

// The bytes of a member's header that tell its recorded length: the fixed
// part and the extra field of a member written by appendMember.
constexpr std::size_t recordingHeaderBytes = 20;
} // namespace compression

#endif
