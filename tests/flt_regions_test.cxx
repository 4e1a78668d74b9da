// The FLT header checked as a whole and the values read by region, as
// FltImageIO and the header views use them.
#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using support::fltBytes;
using support::fltFile;
using support::ramp;

namespace
{
class FltRegions : public testing::Test
{
protected:
  // dir must stay declared before name, because members are initialised in declaration order and
  // name is built from dir's path.
  support::TempDir dir;
  const std::string name = dir.path("t.flt");
};

// Gives the text of the FormatError that the header check throws, or an empty string when the
// header passes. Another type of exception is not caught here and fails the calling test.
std::string faultOf(const std::string &name)
{
  try
  {
    fltfile::readCheckedHeader(name);
  }
  catch (const fltfile::FormatError &error)
  {
    return error.what();
  }
  return "";
}
} // namespace

TEST_F(FltRegions, ReadsTheHeaderOfEitherByteOrder)
{
  for (bool bigEndian : {true, false})
  {
    support::writeFile(name, fltFile({2, 3, 4, 5}, ramp(120), bigEndian));
    const fltfile::Header header = fltfile::readCheckedHeader(name);
    EXPECT_EQ(header.dimension, 4u);
    EXPECT_EQ(header.sizes, (std::vector<std::uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(header.bigEndian, bigEndian);
    // The header is 4-byte words: the dimension count, one word per size, the data type and the
    // element count. Four dimensions make 4 + 3 = 7 words, so 28 bytes; one sample is 2 * 3 * 4 =
    // 24 values.
    EXPECT_EQ(header.headerBytes(), 28u);
    EXPECT_EQ(header.valuesPerSample(), 24u);
    EXPECT_EQ(header.samples(), 5u);
  }
}

// Every way in which a header fails to describe its file, in words.
TEST_F(FltRegions, SaysWhyAFileIsNoFltFile)
{
  // Each row is meant to show one fault, and where a header has several, the row also fixes which
  // is reported. The sizes 1024 * 1024 * 1024 give exactly 1073741824 voxels, the first count
  // refused, and that is reported although the element count of 0 disagrees too. For 2 x 3 x 4 the
  // file needs 24 + 24 * 4 = 120 bytes, so 23 values leave it at 116.
  const struct
  {
    std::string bytes;
    std::string fault;
  } cases[] = {
    {fltBytes({7, 1, 1, 1, 4, 1}, {0}, true), "its header says 7 dimensions"},
    {fltBytes({7, 1, 1, 1, 4, 1}, {0}, false), "its header says 7 dimensions"},
    {fltBytes({3, 2, 3}, {}, true), "the file ends inside its header"},
    {"", "the file ends inside its header"},
    {fltBytes({3, 2, 3, 4, 8, 24}, ramp(24), true), "its header says data type 8, not 4 (32-bit float)"},
    {fltBytes({3, 2, 3, 4, 4, 25}, ramp(24), true), "its header says 25 elements, but its sizes make 24"},
    {fltBytes({3, 2, 3, 4, 4, 24}, ramp(23), true),
     "its header asks for 120 bytes, but the file holds 116 bytes"},
    {fltBytes({4, 1024, 1024, 1024, 1, 4, 0}, {}, true),
     "its sizes are beyond the limits of the format (fewer than 1073741824 voxels per volume, fewer than "
     "4294967296 values in all)"},
    {fltBytes({4, 0, 1, 1, 70000, 4, 0}, {}, true), "its header says 70000 samples of empty volumes (at most 65535)"},
  };
  for (const auto &c : cases)
  {
    support::writeFile(name, c.bytes);
    EXPECT_EQ(faultOf(name), name + " is not an FLT file: " + c.fault);
  }
  EXPECT_EQ(faultOf(dir.path("missing.flt")), "cannot read " + dir.path("missing.flt") + ": No such file or directory");
  EXPECT_EQ(faultOf(dir.path()), "cannot read " + dir.path() + ": it is not a regular file");
}

// Regions of every shape: whole samples, rows, single voxels, a box in
// the middle of a later sample; in both byte orders.
TEST_F(FltRegions, ReadsRegionsOfAnyShape)
{
  const std::vector<std::uint32_t> sizes{4, 3, 2, 3};
  const std::vector<float> values = ramp(72, 0.25f);
  // A region is its start followed by its size, in the order x, y, z, sample.
  const fltfile::Region regions[] = {
    {{0, 0, 0, 0}, {4, 3, 2, 3}}, {{0, 0, 0, 1}, {4, 3, 2, 1}}, {{0, 1, 1, 2}, {4, 1, 1, 1}},
    {{3, 2, 1, 2}, {1, 1, 1, 1}}, {{1, 1, 0, 1}, {2, 2, 2, 2}}, {{0, 0, 1, 0}, {4, 3, 1, 3}},
  };
  for (bool bigEndian : {true, false})
  {
    support::writeFile(name, fltFile(sizes, values, bigEndian));
    const fltfile::Header header = fltfile::readCheckedHeader(name);
    const int file = open(name.c_str(), O_RDONLY);
    for (const fltfile::Region &region : regions)
    {
      std::vector<float> expected;
      // Builds the expected values in file order, x running fastest and the sample slowest. Voxel
      // (3, 2, 1) of sample 2 lies at 3 + 4 * (2 + 3 * (1 + 2 * 2)) = 71, the last of the 72
      // values.
      for (std::uint32_t t = region.start[3]; t < region.start[3] + region.size[3]; ++t)
        for (std::uint32_t z = region.start[2]; z < region.start[2] + region.size[2]; ++z)
          for (std::uint32_t y = region.start[1]; y < region.start[1] + region.size[1]; ++y)
            for (std::uint32_t x = region.start[0]; x < region.start[0] + region.size[0]; ++x)
              expected.push_back(values[x + 4 * (y + 3 * (z + 2 * t))]);
      std::vector<float> read(expected.size());
      fltfile::readRegion(file, header, region, read.data());
      EXPECT_EQ(read, expected) << "region from " << region.start[0] << region.start[1] << region.start[2]
                                << region.start[3];
    }
    // Starts at sample 2 and asks for two samples, but the data set ends after sample 2. The
    // buffer has room for all 4 * 3 * 2 * 2 = 48 values, so the region alone is the reason for the
    // exception.
    const fltfile::Region outside{{0, 0, 0, 2}, {4, 3, 2, 2}};
    std::vector<float> read(48);
    EXPECT_THROW(fltfile::readRegion(file, header, outside, read.data()), fltfile::FormatError);
    close(file);
  }
}

TEST_F(FltRegions, WritesADataSetThatReadsBack)
{
  for (bool bigEndian : {true, false})
  {
    // The ramp is a temporary that lives until the whole call has returned, so its data pointer
    // holds for the write.
    fltfile::writeDataSet(name, {2, 3, 4}, ramp(24, 1.5f).data(), bigEndian);
    EXPECT_EQ(support::readFile(name), fltFile({2, 3, 4}, ramp(24, 1.5f), bigEndian));
  }
}

// A write that fails leaves the old file as it was.
TEST_F(FltRegions, AFailedWriteLeavesTheOldFile)
{
  support::writeFile(name, "old");
  // A regular file stands where the path below needs a folder, which makes the system refuse it
  // with "Not a directory".
  support::writeFile(dir.path("file"), "");
  try
  {
    fltfile::writeDataSet(dir.path("file/t.flt"), {2, 3, 4}, ramp(24).data(), true);
    FAIL() << "no error";
  }
  catch (const fltfile::FormatError &error)
  {
    EXPECT_EQ(std::string(error.what()), "cannot write " + dir.path("file/t.flt") + ": Not a directory");
  }
  // Two sizes are no valid data set. The checks after this show that the refusal neither touched
  // the old contents nor left a temporary file in the folder.
  EXPECT_THROW(fltfile::writeDataSet(name, {2, 3}, ramp(6).data(), true), fltfile::FormatError);
  EXPECT_EQ(support::readFile(name), "old");
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"file", "t.flt"}));
}
