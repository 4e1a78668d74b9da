// The floor of a compressed MetaImage import, for the benchmark: what any
// program that reads a MetaImage file's zlib stream must do at least, and
// nothing more. The stream that begins at the given offset is inflated
// with ISA-L's streaming inflater (igzip's, which checks the Adler-32 at
// its end) and written into a file, in pieces that stay in the caches, as
// igzip -d -c does with gzip files. No image library, no checks of the
// header, no safe replacement.
//
// Usage: zlib-inflate-floor FILE OFFSET OUTPUT

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::size_t inputPiece = std::size_t{256} << 10;
constexpr std::size_t outputPiece = std::size_t{1} << 20;

bool writeAll(int file, const unsigned char *bytes, std::size_t count)
{
  while (count > 0)
  {
    const ssize_t written = write(file, bytes, count);
    if (written <= 0)
      return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

int fail(const char *what)
{
  std::fprintf(stderr, "zlib-inflate-floor: %s\n", what);
  return 1;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 4)
    return fail("usage: zlib-inflate-floor FILE OFFSET OUTPUT");
  const int input = open(argv[1], O_RDONLY);
  const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0 || lseek(input, std::atoll(argv[2]), SEEK_SET) < 0)
    return fail("cannot open the files");
  std::vector<unsigned char> in(inputPiece);
  std::vector<unsigned char> out(outputPiece);
  const std::unique_ptr<inflate_state> state(new inflate_state);
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;
  state->avail_in = 0;
  while (state->block_state != ISAL_BLOCK_FINISH)
  {
    if (state->avail_in == 0)
    {
      const ssize_t got = read(input, in.data(), in.size());
      if (got <= 0)
        return fail("the stream breaks off");
      state->next_in = in.data();
      state->avail_in = static_cast<std::uint32_t>(got);
    }
    state->next_out = out.data();
    state->avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK)
      return fail("the stream is damaged");
    if (!writeAll(output, out.data(), out.size() - state->avail_out))
      return fail("cannot write the output");
  }
  return close(output) == 0 ? 0 : fail("cannot write the output");
}
