// The floor of an uncompressed import, for the benchmark: what any program
// that turns the little-endian floats of an image file into a big-endian
// FLT file must do at least, and nothing more. The header words are
// written, then the stored values, from their offset on, are read a few
// MiB at a time, their bytes swapped, and written into a new file. No
// image library, no checks, no safe replacement, one thread (as an import
// reads its values in order).
//
// Usage: import-floor IMAGE_FILE DATA_OFFSET FLT_FILE SIZE...   (3 or 4 sizes)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
bool writeAll(int file, const void *bytes, std::size_t count)
{
  return write(file, bytes, count) == static_cast<ssize_t>(count);
}

// Dimension count, sizes, data type 4, the number of values: big-endian.
std::vector<std::uint32_t> headerWords(int sizeCount, char *sizes[], std::uint64_t &values)
{
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(sizeCount)};
  values = 1;
  for (int k = 0; k < sizeCount; ++k)
  {
    words.push_back(static_cast<std::uint32_t>(std::strtoul(sizes[k], nullptr, 10)));
    values *= words.back();
  }
  words.push_back(4);
  words.push_back(static_cast<std::uint32_t>(values));
  for (std::uint32_t &word : words)
    word = __builtin_bswap32(word);
  return words;
}
} // namespace

int main(int argc, char *argv[])
{
  if (argc != 7 && argc != 8)
  {
    std::fprintf(stderr, "usage: import-floor IMAGE_FILE DATA_OFFSET FLT_FILE SIZE...   (3 or 4 sizes)\n");
    return 2;
  }
  const int input = open(argv[1], O_RDONLY);
  const off_t offset = std::strtoll(argv[2], nullptr, 10);
  const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::uint64_t left = 0;
  const std::vector<std::uint32_t> header = headerWords(argc - 4, argv + 4, left);
  if (input < 0 || output < 0 || lseek(input, offset, SEEK_SET) != offset ||
      !writeAll(output, header.data(), 4 * header.size()))
  {
    std::fprintf(stderr, "import-floor: cannot read %s or write %s\n", argv[1], argv[3]);
    return 1;
  }
  std::vector<std::uint32_t> values(std::size_t{1} << 20);
  while (left > 0)
  {
    const std::size_t wanted = static_cast<std::size_t>(left < values.size() ? left : values.size());
    const ssize_t bytes = read(input, values.data(), 4 * wanted);
    if (bytes <= 0 || bytes % 4 != 0)
      return 1;
    const std::size_t count = static_cast<std::size_t>(bytes) / 4;
    for (std::size_t i = 0; i < count; ++i)
      values[i] = __builtin_bswap32(values[i]);
    if (!writeAll(output, values.data(), static_cast<std::size_t>(bytes)))
      return 1;
    left -= count;
  }
  return close(output) == 0 ? 0 : 1;
}
