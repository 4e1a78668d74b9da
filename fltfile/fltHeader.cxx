/*
 * Reads, checks and builds the words at the front of an FLT file. For reading, readCheckedHeader
 * looks at the file's type and length, has readHeaderWords fill a Header and settle its byte
 * order, then asks faultOf for an objection and throws it as a FormatError. For writing,
 * headerWordsOf lays out the words in the machine's order, and writeWords reverses them on the way
 * out if the file's order differs.
 */
#include "fltfile/fltHeader.h"

#include "fltfile/fltLimits.h"
#include "fltfile/myendian.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace fltfile
{
namespace
{
bool readRawWord(std::istream &in, std::uint32_t &word)
{
  in.read(reinterpret_cast<char *>(&word), sizeof word);
  // One to three leftover bytes count as a cut, just like none.
  return in.gcount() == static_cast<std::streamsize>(sizeof word);
}

bool machineIsBigEndian()
{
  return isThisMachineLittleEndian() != 1;
}

std::string productOf(const std::vector<std::uint32_t> &sizes)
{
  std::uint64_t product = 1;
  for (std::uint32_t size : sizes)
    product *= size;
  return std::to_string(product);
}

// Why the header cannot describe the data of an FLT file of this length;
// empty when it can.
std::string faultOf(const Header &header, std::uintmax_t fileBytes)
{
  if (header.dataType != floatDataType)
    return "its header says data type " + std::to_string(header.dataType) + ", not 4 (32-bit float)";
  // This comes before the arithmetic below: within the limits the 64-bit products cannot give a
  // false match, nor can the byte count overflow.
  if (!isWithinFltLimits(header.sizes, header.sizes.size()))
    return "its sizes are beyond the limits of the format (fewer than 1073741824 voxels per volume, "
           "fewer than 4294967296 values in all)";
  if (header.valuesPerSample() == 0 && header.samples() > maxSamplesOfEmptyVolumes)
    return "its header says " + std::to_string(header.samples()) + " samples of empty volumes (at most " +
           std::to_string(maxSamplesOfEmptyVolumes) + ")";
  if (productOf(header.sizes) != std::to_string(header.elementCount))
    return "its header says " + std::to_string(header.elementCount) + " elements, but its sizes make " +
           productOf(header.sizes);
  if (fileBytes < header.fileBytesNeeded())
    return "its header asks for " + std::to_string(header.fileBytesNeeded()) + " bytes, but the file holds " +
           std::to_string(fileBytes) + " bytes";
  return "";
}
} // namespace

std::uint64_t Header::valuesPerSample() const
{
  return std::uint64_t{sizes[0]} * sizes[1] * sizes[2];
}

std::uint64_t Header::fileBytesNeeded() const
{
  // Sizes 2, 3, 4 need 24 + 4 * 24 * 1 = 120 bytes.
  return headerBytes() + 4 * valuesPerSample() * samples();
}

HeaderWords readHeaderWords(std::istream &in, Header &header)
{
  std::uint32_t word = 0;
  if (!readRawWord(in, word))
    return HeaderWords::CutShort;
  // A dimension count of 3 or 4 read in the other byte order becomes
  // 3 * 2^24 or 4 * 2^24.
  const bool swapped = word > 100;
  // A swapped word means the file's order is the opposite of the machine's: on a little-endian
  // machine, 3 stored big-endian reads as 50331648, so bigEndian becomes true.
  header.bigEndian = machineIsBigEndian() != swapped;
  if (swapped)
    swapbytes(&word, 4);
  header.dimension = word;
  if (header.dimension != 3 && header.dimension != 4)
    return HeaderWords::DimensionCount;

  std::vector<std::uint32_t> words;
  // After the sizes come two more words, data type and element count, so a 3D header has five
  // words left here.
  for (std::uint32_t k = 0; k < header.dimension + 2; ++k)
  {
    if (!readRawWord(in, word))
      return HeaderWords::CutShort;
    if (swapped)
      swapbytes(&word, 4);
    // Sizes are appended, so the caller must pass a Header whose sizes are still empty.
    if (k < header.dimension)
      header.sizes.push_back(word);
    else
      words.push_back(word);
  }
  header.dataType = words[0];
  header.elementCount = words[1];
  return HeaderWords::Read;
}

Header readCheckedHeader(const std::string &fileName)
{
  // Never opened when it is no regular file: a FIFO would block.
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0)
    throw FormatError("cannot read " + fileName + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw FormatError("cannot read " + fileName + ": it is not a regular file");
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    throw FormatError("cannot read " + fileName + ": " + std::strerror(errno));
  const std::uintmax_t fileBytes = static_cast<std::uintmax_t>(info.st_size);

  Header header;
  std::string fault;
  switch (readHeaderWords(in, header))
  {
  case HeaderWords::CutShort:
    fault = "the file ends inside its header";
    break;
  case HeaderWords::DimensionCount:
    fault = "its header says " + std::to_string(header.dimension) + " dimensions";
    break;
  case HeaderWords::Read:
    // Only after a full read are there at least three sizes, which faultOf indexes without
    // checking.
    fault = faultOf(header, fileBytes);
    break;
  }
  if (!fault.empty())
    throw FormatError(fileName + " is not an FLT file: " + fault);
  return header;
}

std::vector<std::uint32_t> headerWordsOf(const std::vector<std::uint32_t> &sizes)
{
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(sizes.size())};
  // Wraps beyond 32 bits, so callers check the limits first, as writeDataSet does; sizes 2, 3, 4
  // give the words 3, 2, 3, 4, 4, 24.
  std::uint32_t product = 1;
  for (std::uint32_t size : sizes)
  {
    words.push_back(size);
    product *= size;
  }
  words.push_back(floatDataType);
  words.push_back(product);
  return words;
}

void writeWords(std::ostream &out, const std::vector<std::uint32_t> &words, bool bigEndian)
{
  const bool swap = bigEndian != machineIsBigEndian();
  for (std::uint32_t word : words)
  {
    // The loop variable is a copy, so the caller's words keep their order.
    if (swap)
      swapbytes(&word, 4);
    out.write(reinterpret_cast<const char *>(&word), sizeof word);
  }
}
} // namespace fltfile
