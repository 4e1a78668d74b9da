// libFuzzer target: the FLT reader on arbitrary bytes, with the header
// print and the voxel sampling that volume-export runs on what it read.

#include "fltfile/FltFile.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
// Takes every character and keeps none: the reader's messages are
// formatted as usual but not shown.
class DiscardingBuffer : public std::streambuf
{
protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

DiscardingBuffer discard;
int memoryFile = -1;
std::string memoryFileName;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  // The file lives in memory; the reader opens it by name like any other.
  memoryFile = memfd_create("flt-fuzz-input", 0);
  if (memoryFile < 0)
    return 1;
  memoryFileName = "/proc/self/fd/" + std::to_string(memoryFile);
  if (!std::freopen("/dev/null", "w", stdout))
    return 1;
  std::cerr.rdbuf(&discard); // the sanitizers and libFuzzer report on fd 2
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (ftruncate(memoryFile, 0) != 0 ||
      pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  // The stated byte order and the reading of the samples (at once or one
  // at a time) vary with the input, so that all of them are covered.
  const char orders[3] = {0, 'b', 'l'};
  const auto samples = size % 2 == 0 ? FltFile::Samples::Loaded : FltFile::Samples::InFile;
  FltFile flt(memoryFileName.c_str(), orders[size % 3], samples);
  flt.PrintHeader();
  flt.CheckData();
  if (flt.is_open() && flt.getSize().size() >= 3)
  {
    const auto &sizes = flt.getSize();
    const std::uint32_t count = sizes.size() == 4 ? sizes[3] : 1;
    // A file of no sample may have volumes of any size within the limits;
    // only one that holds its samples has them in the input's few bytes.
    if (count == 0)
      return 0;
    std::vector<float> sample(std::size_t{sizes[0]} * sizes[1] * sizes[2]);
    for (std::uint32_t t = 0; t < count; ++t)
      flt.ReadSample(t, sample.data());
  }
  return 0;
}
