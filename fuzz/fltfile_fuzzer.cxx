// libFuzzer target: the FLT reader on arbitrary bytes, with the header
// print and the voxel sampling that volume-export runs on what it read.

#include "FltFile.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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
  // The stated byte order varies with the input, so all three are covered.
  const char orders[3] = {0, 'b', 'l'};
  FltFile flt(memoryFileName.c_str(), orders[size % 3]);
  flt.PrintHeader();
  flt.CheckData();
  return 0;
}
