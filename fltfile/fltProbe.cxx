#include "fltProbe.h"

#include "fltLimits.h"
#include "myendian.h"

#include <cstdint>
#include <fstream>
#include <sys/stat.h>
#include <vector>

bool isFltFile(const std::string &fileName)
{
  // Never opened when it is no regular file: a FIFO would block.
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  std::ifstream in(fileName, std::ios::binary);
  std::uint32_t words[7] = {};
  in.read(reinterpret_cast<char *>(words), sizeof words);
  const std::streamsize wordsRead = in.gcount() / 4;
  const bool swapped = words[0] > 100;
  for (std::uint32_t &word : words)
    if (swapped)
      swapbytes(&word, 4);
  const std::uint32_t dimension = words[0];
  if ((dimension != 3 && dimension != 4) || wordsRead < dimension + 3)
    return false;
  const std::vector<std::uint32_t> sizes(words + 1, words + 1 + dimension);
  std::uint64_t values = 1;
  for (std::uint32_t size : sizes)
    values *= size;
  const std::uint32_t dataType = words[dimension + 1];
  const std::uint32_t elements = words[dimension + 2];
  if (dataType != 4 || !isWithinFltLimits(sizes, dimension) || elements != values)
    return false;
  in.clear();
  in.seekg(0, std::ios::end);
  const std::uint64_t length = static_cast<std::uint64_t>(in.tellg());
  return length >= 4 * (dimension + 3 + values);
}
