// The floor of an uncompressed export, for the benchmark: what any program
// that turns a big-endian FLT series into little-endian files of one sample
// each must do at least, and nothing more. Each sample is read with one
// pread, its bytes swapped, and written after a 352-byte blank header (the
// size of a NIfTI header) into a new file, on as many threads as there are
// cores. No image library, no checks, no safe replacement.
//
// Usage: swapping-copy FLT_FILE FOLDER

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
bool readAll(int file, void *into, std::size_t bytes, off_t offset)
{
  return pread(file, into, bytes, offset) == static_cast<ssize_t>(bytes);
}

std::uint32_t bigEndian(const unsigned char *bytes)
{
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void swapEach(std::vector<std::uint32_t> &values)
{
  for (std::uint32_t &value : values)
    value = __builtin_bswap32(value);
}

bool writeSample(const std::string &name, const std::vector<std::uint32_t> &values)
{
  static const char header[352] = {};
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::size_t bytes = 4 * values.size();
  const bool written = file >= 0 && write(file, header, sizeof header) == sizeof header &&
                       write(file, values.data(), bytes) == static_cast<ssize_t>(bytes);
  return close(file) == 0 && written;
}
} // namespace

int main(int argc, char *argv[])
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: swapping-copy FLT_FILE FOLDER\n");
    return 2;
  }
  const int input = open(argv[1], O_RDONLY);
  unsigned char words[4 * 16];
  if (input < 0 || !readAll(input, words, 4, 0) || bigEndian(words) < 3 || bigEndian(words) > 13 ||
      !readAll(input, words, 4 * (bigEndian(words) + 3), 0))
  {
    std::fprintf(stderr, "swapping-copy: cannot read the FLT header of %s\n", argv[1]);
    return 1;
  }
  const std::uint32_t dimensions = bigEndian(words);
  const std::size_t voxels = std::size_t{bigEndian(words + 4)} * bigEndian(words + 8) * bigEndian(words + 12);
  std::uint32_t samples = 1;
  for (std::uint32_t k = 3; k < dimensions; ++k)
    samples *= bigEndian(words + 4 * (k + 1));
  const off_t dataStart = 4 * (dimensions + 3);

  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned worker = 0; worker < count; ++worker)
    threads.emplace_back([&, worker] {
      std::vector<std::uint32_t> values(voxels);
      for (std::uint32_t sample = worker; sample < samples; sample += count)
      {
        const off_t offset = dataStart + static_cast<off_t>(4 * voxels) * sample;
        char name[32];
        std::snprintf(name, sizeof name, "/%03u.nii", sample);
        if (!readAll(input, values.data(), 4 * voxels, offset))
          failed = true;
        swapEach(values);
        if (!writeSample(argv[2] + std::string(name), values))
          failed = true;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  return failed ? 1 : 0;
}
