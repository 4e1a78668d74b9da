#include "fltfile/fltValues.h"

#include "fltfile/fltLimits.h"
#include "fltfile/myendian.h"
#include "outputs/outputFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

namespace fltfile
{
namespace
{
bool machineIsBigEndian()
{
  return isThisMachineLittleEndian() != 1;
}

bool liesInside(const Region &region, const Header &header)
{
  for (std::size_t k = 0; k < 4; ++k)
  {
    const std::uint64_t extent = k < header.sizes.size() ? header.sizes[k] : 1;
    if (std::uint64_t{region.start[k]} + region.size[k] > extent)
      return false;
  }
  return true;
}
} // namespace

bool readAt(int file, void *into, std::size_t bytes, std::uint64_t offset)
{
  auto *cursor = static_cast<char *>(into);
  while (bytes > 0)
  {
    const ssize_t n = pread(file, cursor, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    cursor += n;
    offset += static_cast<std::uint64_t>(n);
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

void readRegion(int file, const Header &header, const Region &region, float *values)
{
  if (!liesInside(region, header))
    throw FormatError("the region asked for does not lie inside the data set");
  const std::array<std::uint64_t, 4> extent{header.sizes[0], header.sizes[1], header.sizes[2],
                                            header.samples()};
  // The run read at once: whole rows while the region spans x, whole
  // planes while it spans y too, and so on.
  std::uint64_t run = region.size[0];
  std::size_t firstOuterAxis = 1;
  while (firstOuterAxis < 4 && region.size[firstOuterAxis - 1] == extent[firstOuterAxis - 1])
  {
    run *= region.size[firstOuterAxis];
    ++firstOuterAxis;
  }
  std::uint64_t runs = 1;
  for (std::size_t k = firstOuterAxis; k < 4; ++k)
    runs *= region.size[k];
  if (run == 0 || runs == 0)
    return;

  const bool swap = header.bigEndian != machineIsBigEndian();
  for (std::uint64_t r = 0; r < runs; ++r)
  {
    // The file position of the first value of run r.
    std::uint64_t rest = r;
    std::uint64_t position = 0;
    std::uint64_t stride = 1;
    for (std::size_t k = 0; k < 4; ++k)
    {
      std::uint64_t index = region.start[k];
      if (k >= firstOuterAxis)
      {
        index += rest % region.size[k];
        rest /= region.size[k];
      }
      position += index * stride;
      stride *= extent[k];
    }
    float *into = values + r * run;
    if (!readAt(file, into, run * 4, header.headerBytes() + 4 * position))
      throw FormatError("the file ends inside its data");
    if (swap)
      swapEachFloat(into, run);
  }
}

// Values that need no reversal go out in one write; the others are
// reversed in a bounded scratch block, as large as the buffer of the
// project's output streams, so that each block goes out in a write of its
// own rather than being copied through it (descriptorStream.h).
void writeValues(std::ostream &out, const float *values, std::uint64_t count, bool bigEndian)
{
  if (bigEndian == machineIsBigEndian())
  {
    out.write(reinterpret_cast<const char *>(values), static_cast<std::streamsize>(count * 4));
    return;
  }
  const std::uint64_t blockValues = 65536;
  std::unique_ptr<float[]> block(new float[blockValues]);
  for (std::uint64_t done = 0; done < count;)
  {
    const std::uint64_t n = std::min(blockValues, count - done);
    std::copy_n(values + done, n, block.get());
    swapEachFloat(block.get(), n);
    out.write(reinterpret_cast<const char *>(block.get()), static_cast<std::streamsize>(n * 4));
    done += n;
  }
}

void writeDataSet(const std::string &fileName, const std::vector<std::uint32_t> &sizes, const float *values,
                  bool bigEndian)
{
  if ((sizes.size() != 3 && sizes.size() != 4) || !isWithinFltLimits(sizes, sizes.size()))
    throw FormatError("cannot write " + fileName +
                      ": an FLT file holds 3 or 4 dimensions within the limits of the format");
  outputs::OutputFile file(fileName.c_str());
  if (!file.open())
    throw FormatError("cannot write " + fileName + ": " + file.failure());
  const std::vector<std::uint32_t> words = headerWordsOf(sizes);
  writeWords(file.stream(), words, bigEndian);
  writeValues(file.stream(), values, words.back(), bigEndian);
  if (!file.commit())
    throw FormatError("cannot write " + fileName + ": " + file.failure());
}
} // namespace fltfile
