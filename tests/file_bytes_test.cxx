// The bytes of a plain file as a byte source (compression/fileBytes.h):
// from the offset on, never past the length asked for, ending early where
// the file ends; a file that cannot be opened is said with its reason.

#include "compression/fileBytes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
std::string everything(compression::ByteSource &source, std::size_t piece)
{
  std::string bytes;
  std::string buffer(piece, '\0');
  while (const std::size_t n = source.read(buffer.data(), piece))
    bytes.append(buffer, 0, n);
  return bytes;
}

TEST(FileBytes, HandsOutTheBytesFromTheOffsetUpToTheLength)
{
  support::TempDir dir;
  const std::string file = dir.path("data.raw");
  support::writeFile(file, "header:0123456789");
  compression::FileBytes middle(file, 7, 4);
  EXPECT_EQ(everything(middle, 3), "0123");
  compression::FileBytes beyondTheEnd(file, 12, 100);
  EXPECT_EQ(everything(beyondTheEnd, 4), "56789");
  compression::FileBytes pastTheEnd(file, 40, 10);
  EXPECT_EQ(everything(pastTheEnd, 4), "");
}

TEST(FileBytes, AFileThatCannotBeOpenedIsSaidWithItsReason)
{
  support::TempDir dir;
  const std::string missing = dir.path("missing.raw");
  try
  {
    compression::FileBytes bytes(missing, 0, 10);
    FAIL() << "a missing file was opened";
  }
  catch (const std::runtime_error &error)
  {
    EXPECT_EQ(std::string(error.what()), "cannot read " + missing + ": No such file or directory");
  }
}
} // namespace
