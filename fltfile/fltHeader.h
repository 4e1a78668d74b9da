#ifndef FLTHEADER_H
#define FLTHEADER_H

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

// The header of an FLT file told apart from its values, for readers that
// take only what they need (a region of a sample, a header view) and
// report in words instead of printing. The class FltFile reads its header
// through readHeaderWords too.
namespace fltfile
{
// Why a file is not an FLT file, or cannot be read or written as one, in
// words for a message: "t.flt is not an FLT file: its header says 7
// dimensions".
class FormatError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct Header
{
  std::uint32_t dimension = 0;     // 3 or 4
  std::vector<std::uint32_t> sizes; // x, y, z and, for 4 dimensions, the samples
  std::uint32_t dataType = 0;      // 4: 32-bit float
  std::uint32_t elementCount = 0;  // what the header says, checked against the sizes by checkHeader
  bool bigEndian = true;           // the byte order of the header words

  std::uint64_t headerBytes() const { return 4 * (std::uint64_t{dimension} + 3); }
  std::uint64_t valuesPerSample() const;
  std::uint32_t samples() const { return dimension == 4 ? sizes[3] : 1; }
  // The bytes from the start of the file to the end of the last sample.
  std::uint64_t fileBytesNeeded() const;
};

// A 3D or 4D data set of float values has data type 4.
const std::uint32_t floatDataType = 4;
// Samples of empty volumes take memory (one array each) but no bytes of
// the file, so their number is bounded apart; no real series comes near.
const std::uint32_t maxSamplesOfEmptyVolumes = 65535;

// How reading the words of a header ended.
enum class HeaderWords
{
  Read,
  CutShort,       // the stream ended inside the header
  DimensionCount  // the first word is neither 3 nor 4 in either byte order
};

// Reads the words of a header from the stream: the byte order is
// recognised from the first word (3 or 4 in the other order is larger than
// 100), the words after it are only read once the dimension count holds.
HeaderWords readHeaderWords(std::istream &in, Header &header);

// The header of the named file, checked as a whole: 3 or 4 dimensions,
// data type 4, an element count that is the product of the sizes, within
// the format's limits, and a file long enough for every sample. Throws
// FormatError, "NAME is not an FLT file: REASON" or "cannot read NAME:
// REASON", otherwise. Only the header is read, and a file that is not a
// regular one (a FIFO would block) is never opened.
Header readCheckedHeader(const std::string &fileName);

// The header words of a float data set of these sizes (3 or 4 of them):
// dimension count, sizes, data type 4, the product of the sizes.
std::vector<std::uint32_t> headerWordsOf(const std::vector<std::uint32_t> &sizes);

// Writes 32-bit words in the given byte order.
void writeWords(std::ostream &out, const std::vector<std::uint32_t> &words, bool bigEndian);
} // namespace fltfile

#endif
