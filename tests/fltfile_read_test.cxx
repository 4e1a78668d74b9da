/*
 * Reads FLT files through FltFile and compares the arrays, the object's state and the printed
 * messages with exact expectations. The fixture's load() writes given bytes to a temporary file,
 * constructs an FltFile on it while output is captured, keeps the messages in readOutput and hands
 * the object to the test. Two parameterised fixtures build on it, one for byte orders and one for
 * the output of CheckData. Messages are mostly compared whole, so their wording, their order and
 * the choice between standard output and standard error are all fixed here.
 */
#include "fltfile/FltFile.h"

#include "support.h"

#include <gtest/gtest.h>

#include <memory>

using support::capture;
using support::fltBytes;
using support::fltFile;
using support::ramp;

namespace
{
const char *const rule = "=====================================================\n";

class FltRead : public testing::Test
{
protected:
  // Writes the bytes to a file and reads it back, capturing the messages
  // of the read.
  std::unique_ptr<FltFile> load(const std::string &bytes, char byteOrder = 0)
  {
    support::writeFile(fileName, bytes);
    std::unique_ptr<FltFile> flt;
    // The constructor itself reads the file and prints, so the object has to be made inside the
    // capture. The lambda assigns to the outer pointer, which lets the object outlive it.
    readOutput = capture([&] { flt = std::make_unique<FltFile>(fileName.c_str(), byteOrder); });
    return flt;
  }

  support::TempDir dir;
  const std::string fileName = dir.path("data.flt");
  // Holds the messages of the latest load(); the next load() overwrites them, so check them before
  // loading again.
  support::Output readOutput;
};

// Swaps the four bytes of a word: 0x01020304 becomes 0x04030201.
std::uint32_t reversed(std::uint32_t word)
{
  return __builtin_bswap32(word);
}

// Works on its own copy of the words, so the caller's list keeps its order.
std::vector<std::uint32_t> reversedEach(std::vector<std::uint32_t> words)
{
  for (auto &word : words)
    word = reversed(word);
  return words;
}
} // namespace

TEST_F(FltRead, ReadsA3DFile)
{
  const auto values = ramp(24, 0.5f);
  auto flt = load(fltFile({2, 3, 4}, values, true));

  ASSERT_TRUE(flt->is_open());
  EXPECT_EQ(readOutput.out, " Datatype is float.\n");
  EXPECT_EQ(readOutput.err, "");
  EXPECT_EQ(flt->getSize(), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(flt->getVolume(), 24);
  EXPECT_EQ(flt->volume(), 24);
  // A file of three dimensions counts as one sample, so there is a single array with all 24
  // values.
  ASSERT_EQ(flt->getData().size(), 1u);
  EXPECT_EQ(std::vector<float>(flt->getData()[0], flt->getData()[0] + 24), values);

  const auto header = capture([&] { flt->PrintHeader(); });
  EXPECT_EQ(header.out, support::printedHeaderOf2x3x4());
  EXPECT_EQ(header.err, "");
}

TEST_F(FltRead, ReadsA4DFileAsOneArrayPerSample)
{
  auto flt = load(fltFile({2, 2, 2, 5}, ramp(40), false));

  ASSERT_TRUE(flt->is_open());
  EXPECT_EQ(flt->getVolume(), 8);
  ASSERT_EQ(flt->getData().size(), 5u);
  // The file holds 0 to 39 in order and each sample takes 8 of them, so sample t begins with the
  // value 8 * t.
  for (std::size_t t = 0; t < 5; ++t)
    EXPECT_EQ(std::vector<float>(flt->getData()[t], flt->getData()[t] + 8),
              ramp(8, static_cast<float>(8 * t)));

  const auto header = capture([&] { flt->PrintHeader(); });
  // The m_nVolume entries are running products of the sizes, starting from 1: 1, 2, 2 * 2, 2 * 2 *
  // 2 and 8 * 5 = 40. Entry 3 is thus the volume of one sample and entry 4 the element count of
  // the whole data set.
  EXPECT_EQ(header.out, std::string(rule) +
                          " Total number of dimensions : 4\n"
                          " Size in dim[0]: 2\n"
                          " Size in dim[1]: 2\n"
                          " Size in dim[2]: 2\n"
                          " Size in dim[3]: 5\n"
                          " Calculated total number of data elements is 40\n"
                          " Data type is 4\n"
                          " Total number of data elements is 40\n"
                          " # of samples is 5\n"
                          " Number in m_nVolume[0]: 1\n"
                          " Number in m_nVolume[1]: 2\n"
                          " Number in m_nVolume[2]: 4\n"
                          " Number in m_nVolume[3]: 8\n"
                          " Number in m_nVolume[4]: 40\n" +
                          rule);

  const auto check = capture([&] { flt->CheckData(); });
  // Each line shows one voxel through all five samples, so neighbouring numbers differ by the
  // volume, 8. The positions come from the volume as well: 8 / 2 = 4 and 8 - 1 = 7.
  EXPECT_EQ(check.out, "The signal at second voxel [1,0,0]:\n1 9 17 25 33 \n"
                       "The signal at position (4):\n4 12 20 28 36 \n"
                       "The signal at last voxel (7):\n7 15 23 31 39 \n");
  EXPECT_EQ(check.err, "");
}

// The header's byte order is always found from its first word; a stated
// order governs the data section alone.
struct ByteOrderCase
{
  // Whether the file, header and values alike, is written in the byte order of the machine running
  // the test.
  bool fileInMachineOrder;
  char stated; // 'm' the machine's order, 'o' the other one, or the character itself
  // Whether the values are expected with their bytes swapped, which happens when the stated order
  // is not the one the file was written in.
  bool valuesReversed;
};

class FltByteOrder : public FltRead, public testing::WithParamInterface<ByteOrderCase>
{
};

TEST_P(FltByteOrder, FollowsTheHeaderOrTheStatedOrder)
{
  const ByteOrderCase c = GetParam();
  const char machine = support::machineIsLittleEndian() ? 'l' : 'b';
  const char other = machine == 'l' ? 'b' : 'l';
  // The cases speak of the machine's order and the other one, so the same table holds on either
  // kind of machine; here they become the characters 'l' and 'b'. A stated 0 passes through
  // unchanged and leaves the order to the header.
  const char stated = c.stated == 'm' ? machine : c.stated == 'o' ? other : c.stated;
  // True when both sides agree: a little-endian machine with a file in its own order gives false
  // == true, so a little-endian file.
  const bool bigEndian = (machine == 'b') == c.fileInMachineOrder;
  const std::vector<float> values{1.5f, -2.25f, 3.0e7f, 0.125f, 7.0f, -0.0f};

  auto flt = load(fltFile({3, 2, 1}, values, bigEndian), stated);

  ASSERT_TRUE(flt->is_open());
  EXPECT_EQ(flt->getSize(), (std::vector<std::uint32_t>{3, 2, 1}));
  const float *data = flt->getData()[0];
  // Compares bit patterns instead of floats: swapped bytes may form a NaN, which equals nothing,
  // and -0.0f would pass as 0.0f.
  const auto expected = c.valuesReversed ? reversedEach(support::bitsOf(values)) : support::bitsOf(values);
  EXPECT_EQ(support::bitsOf(std::vector<float>(data, data + 6)), expected);
}

INSTANTIATE_TEST_SUITE_P(
  AllCases, FltByteOrder,
  testing::Values(ByteOrderCase{false, 0, false}, ByteOrderCase{false, 'o', false},
                  ByteOrderCase{false, 'm', true}, ByteOrderCase{true, 0, false},
                  ByteOrderCase{true, 'm', false}, ByteOrderCase{true, 'o', true},
                  // A negative character states nothing and never reverses.
                  ByteOrderCase{false, static_cast<char>(-1), true},
                  ByteOrderCase{true, static_cast<char>(-1), false}));

TEST_F(FltRead, KeepsAnElementCountThatDisagreesWithTheSizes)
{
  // The sizes make 2 * 3 * 4 = 24 elements while the header says 99. FltFile accepts this and
  // keeps both numbers for PrintHeader, whereas fltfile::readCheckedHeader throws on such a
  // disagreement.
  auto flt = load(fltBytes({3, 2, 3, 4, 4, 99}, ramp(24), true));

  ASSERT_TRUE(flt->is_open());
  const auto header = capture([&] { flt->PrintHeader(); }).out;
  EXPECT_NE(header.find(" Calculated total number of data elements is 24\n"), std::string::npos);
  EXPECT_NE(header.find(" Total number of data elements is 99\n"), std::string::npos);
}

TEST_F(FltRead, IgnoresBytesBehindTheLastSample)
{
  auto flt = load(fltFile({2, 1, 1}, {1.0f, 2.0f}, true) + "trailing bytes");

  ASSERT_TRUE(flt->is_open());
  EXPECT_EQ(std::vector<float>(flt->getData()[0], flt->getData()[0] + 2),
            (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(FltRead, RefusesDimensionCountsOtherThanThreeOrFour)
{
  // 100 is taken in the machine's order; 101 and above in the other one.
  for (std::uint32_t dimensions : {0u, 1u, 2u, 5u, 100u, 101u, 0xffffffffu})
  {
    // The last argument picks the machine's own byte order. Seven words are enough for a header of
    // four dimensions, so the refusal comes from the count and not from a short file.
    auto flt = load(fltBytes({dimensions, 2, 2, 2, 2, 4, 16}, ramp(16), support::machineIsLittleEndian() == false));
    EXPECT_FALSE(flt->is_open()) << dimensions;
    EXPECT_EQ(readOutput.out, "") << dimensions;
    EXPECT_EQ(readOutput.err, " ERROR: Can't read non-4D or non-3D data set.\n") << dimensions;
    EXPECT_TRUE(flt->getSize().empty());
    EXPECT_EQ(flt->getVolume(), -1);
  }
}

TEST_F(FltRead, RefusesDataTypesOtherThanFloatOnStandardOutput)
{
  for (std::uint32_t type : {0u, 8u, 0xffffffffu})
  {
    auto flt = load(fltBytes({3, 1, 1, 1, type, 1}, {1.0f}, true));
    EXPECT_FALSE(flt->is_open());
    // This refusal goes to standard output, unlike the other refusals of a read, which go to
    // standard error. The type is printed unsigned, so 0xffffffff shows as 4294967295.
    EXPECT_EQ(readOutput.out, " ERROR: Won't read data type " + std::to_string(type) + ".\n");
    EXPECT_EQ(readOutput.err, "");

    const auto header = capture([&] { flt->PrintHeader(); });
    EXPECT_EQ(header.out, "");
    EXPECT_EQ(header.err, "Empty Object!\n");
  }
}

TEST_F(FltRead, ReportsAFileThatCannotBeOpened)
{
  for (const std::string &name : {dir.path("missing.flt"), dir.path("")})
  {
    std::unique_ptr<FltFile> flt;
    const auto output = capture([&] { flt = std::make_unique<FltFile>(name.c_str(), 0); });
    EXPECT_FALSE(flt->is_open());
    EXPECT_EQ(flt->getVolume(), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "Unable to open file " + name + "\n");
    // After a failed open CheckData prints no titles at all, unlike an open object without arrays,
    // which still gets its three titles.
    EXPECT_EQ(capture([&] { flt->CheckData(); }).out, "");
  }
}

TEST_F(FltRead, RefusesAFileThatEndsInsideTheHeader)
{
  for (std::uint32_t dimensions : {3u, 4u})
  {
    const std::string whole = fltFile(std::vector<std::uint32_t>(dimensions, 1), {1.0f}, true);
    // Dimension count, sizes, data type and element count at 4 bytes each: 24 bytes for three
    // dimensions, 28 for four. Length 0 is among those tried, so an empty file gets the same
    // message as a cut header.
    const std::size_t headerBytes = 4 * (dimensions + 3);
    for (std::size_t length = 0; length < headerBytes; ++length)
    {
      auto flt = load(whole.substr(0, length));
      EXPECT_FALSE(flt->is_open()) << length;
      EXPECT_EQ(readOutput.out, "") << length;
      EXPECT_EQ(readOutput.err, " ERROR: The file ends inside the header.\n") << length;
    }
  }
}

TEST_F(FltRead, RefusesADataSectionShorterThanTheHeaderPromises)
{
  const std::string whole = fltFile({2, 3, 4}, ramp(24), true);
  ASSERT_EQ(whole.size(), 120u);
  // Runs from the bare header, 24 bytes, up to 119, one byte short of complete. The step of 5 also
  // cuts inside single values. As the header is whole each time, the data type is announced before
  // the refusal.
  for (std::size_t length = 24; length < 120; length += 5)
  {
    auto flt = load(whole.substr(0, length));
    EXPECT_FALSE(flt->is_open());
    EXPECT_TRUE(flt->getData().empty());
    EXPECT_EQ(readOutput.out, " Datatype is float.\n");
    EXPECT_EQ(readOutput.err, " ERROR: File " + fileName +
                                " is too short: its header asks for 120 bytes, but the file holds " +
                                std::to_string(length) + " bytes.\n");
  }
}

TEST_F(FltRead, RefusesDataSetsBeyondTheFormatsLimitsBeforeAllocating)
{
  const std::string limits = " ERROR: Won't read a data set beyond the limits of the FLT format"
                             " (fewer than 1073741824 voxels per volume, fewer than 4294967296"
                             " values in all).\n";
  struct Case
  {
    std::vector<std::uint32_t> sizes;
    std::string err;
  };
  // The first row reaches the voxel limit exactly, and 1024 * 1024 * 4096 = 4294967296 reaches the
  // limit on all values. The row with 0x80000000 samples makes 8 * 2^31 values, a product that
  // would wrap to 0 in 32 bits and must still be refused. The last two rows are 4 * 1024 * 1024 *
  // 1023 + 24 and 4 * 1024 * 1024 * 4095 + 28 bytes.
  const Case cases[] = {
    {{1024, 1024, 1024}, limits},
    {{0xffffffffu, 0xffffffffu, 0xffffffffu}, limits},
    {{1024, 1024, 1, 4096}, limits},
    {{2, 2, 2, 0x80000000u}, limits},
    // Just inside the limits, these ask for far more bytes than the file
    // holds: refused as well, without reading anything.
    {{1024, 1024, 1023},
     " ERROR: File " + fileName +
       " is too short: its header asks for 4290773016 bytes, but the file holds 24 bytes.\n"},
    {{1024, 1024, 1, 4095},
     " ERROR: File " + fileName +
       " is too short: its header asks for 17175674908 bytes, but the file holds 28 bytes.\n"},
  };
  for (const Case &c : cases)
  {
    auto flt = load(fltFile(c.sizes, {}, true));
    EXPECT_FALSE(flt->is_open());
    EXPECT_EQ(readOutput.out, " Datatype is float.\n");
    EXPECT_EQ(readOutput.err, c.err);
  }
}

TEST_F(FltRead, AcceptsSizesOfZeroWhoseOtherSizesAreHuge)
{
  // One size of zero makes the volume 0 however large the others are, so the limits must not be
  // judged from a partial product of the huge sizes. A volume of 0 is a valid result, distinct
  // from the -1 of a failed read.
  auto flt = load(fltFile({0, 0xffffffffu, 0xffffffffu}, {}, true));
  EXPECT_TRUE(flt->is_open());
  EXPECT_EQ(flt->getVolume(), 0);

  // 65535 is the largest number of empty samples accepted, and each still gets its entry in the
  // list.
  flt = load(fltFile({2, 0, 2, 65535}, {}, true));
  EXPECT_TRUE(flt->is_open());
  EXPECT_EQ(flt->getData().size(), 65535u);
}

// Empty samples cost no bytes of the file, yet an array each in memory.
TEST_F(FltRead, RefusesMoreThan65535SamplesOfEmptyVolumes)
{
  for (std::uint32_t samples : {65536u, 0xffffffffu})
  {
    auto flt = load(fltFile({2, 0, 2, samples}, {}, true));
    EXPECT_FALSE(flt->is_open());
    EXPECT_EQ(readOutput.err, " ERROR: Won't read " + std::to_string(samples) +
                                " samples of empty volumes (at most 65535).\n");
  }
}

TEST_F(FltRead, ReadsSignalsByPositionAndCoordinates)
{
  auto flt = load(fltFile({2, 3, 4, 2}, ramp(48), true));
  std::vector<float> signal{99.0f};

  // The old content of the signal, 99, is replaced by one value per sample. Position 23 is the
  // last voxel, and the second sample begins 24 values later, hence 23 and 47.
  EXPECT_EQ(flt->ReadSignal(signal, 23u), 1);
  EXPECT_EQ(signal, (std::vector<float>{23.0f, 47.0f}));

  // The same voxel by coordinates: 1 + 2 * (2 + 3 * 3) = 23.
  const std::uint32_t xyz[3] = {1, 2, 3};
  EXPECT_EQ(flt->ReadSignal(signal, xyz), 1);
  EXPECT_EQ(signal, (std::vector<float>{23.0f, 47.0f}));

  // The first position past the volume. A failed lookup by position empties the signal, while the
  // failed lookups by coordinates below leave it as it was; callers see that difference.
  auto failed = capture([&] { EXPECT_EQ(flt->ReadSignal(signal, 24u), -1); });
  EXPECT_EQ(failed.err, "position out of range\n");
  EXPECT_TRUE(signal.empty());

  signal = {99.0f};
  // Each triple steps just past the end along one axis and stays inside on the other two, so every
  // axis needs its own check.
  for (const auto &outside : {std::vector<std::uint32_t>{2, 0, 0}, std::vector<std::uint32_t>{0, 3, 0},
                              std::vector<std::uint32_t>{0, 0, 4}})
  {
    failed = capture([&] { EXPECT_EQ(flt->ReadSignal(signal, outside.data()), -1); });
    EXPECT_EQ(failed.err, "coordinate out of range\n");
    EXPECT_EQ(signal, std::vector<float>{99.0f});
  }
}

struct CheckDataCase
{
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char *name;
  std::vector<std::uint32_t> sizes;
  std::string out;
  std::string err;
};

class FltCheckData : public FltRead, public testing::WithParamInterface<CheckDataCase>
{
};

TEST_P(FltCheckData, PrintsTheSignalsOfThreeVoxels)
{
  const CheckDataCase &c = GetParam();
  // Counts the values of the whole data set, samples included; a size of zero anywhere makes it 0
  // and the file is then a bare header.
  std::uint32_t values = 1;
  for (auto size : c.sizes)
    values *= size;
  auto flt = load(fltFile(c.sizes, ramp(values, 0.5f), true));
  ASSERT_TRUE(flt->is_open());

  const auto output = capture([&] { flt->CheckData(); });
  EXPECT_EQ(output.out, c.out);
  EXPECT_EQ(output.err, c.err);
}

// The middle position is the volume divided by 2, rounded down, and the last one is the volume
// minus 1. With a first size of 1 the voxel [1,0,0] does not exist, so its line stays empty and an
// error appears, while the two positions still work. A volume of 0 makes the last position wrap
// around to 4294967295, and all three lookups fail. Without samples the lookups are in range and
// merely find no values, so nothing goes to standard error.
INSTANTIATE_TEST_SUITE_P(
  SmallDataSets, FltCheckData,
  testing::Values(
    CheckDataCase{"volume2x3x4",
                  {2, 3, 4},
                  "The signal at second voxel [1,0,0]:\n1.5 \n"
                  "The signal at position (12):\n12.5 \n"
                  "The signal at last voxel (23):\n23.5 \n",
                  ""},
    CheckDataCase{"firstSizeOne",
                  {1, 2, 2},
                  "The signal at second voxel [1,0,0]:\n\n"
                  "The signal at position (2):\n2.5 \n"
                  "The signal at last voxel (3):\n3.5 \n",
                  "coordinate out of range\n"},
    CheckDataCase{"singleVoxel",
                  {1, 1, 1},
                  "The signal at second voxel [1,0,0]:\n\n"
                  "The signal at position (0):\n0.5 \n"
                  "The signal at last voxel (0):\n0.5 \n",
                  "coordinate out of range\n"},
    CheckDataCase{"sizeZero",
                  {2, 0, 3},
                  "The signal at second voxel [1,0,0]:\n\n"
                  "The signal at position (0):\n\n"
                  "The signal at last voxel (4294967295):\n\n",
                  "coordinate out of range\nposition out of range\nposition out of range\n"},
    CheckDataCase{"noSamples",
                  {2, 2, 2, 0},
                  "The signal at second voxel [1,0,0]:\n\n"
                  "The signal at position (4):\n\n"
                  "The signal at last voxel (7):\n\n",
                  ""},
    CheckDataCase{"twoSamples",
                  {2, 1, 1, 2},
                  "The signal at second voxel [1,0,0]:\n1.5 3.5 \n"
                  "The signal at position (1):\n1.5 3.5 \n"
                  "The signal at last voxel (1):\n1.5 3.5 \n",
                  ""}),
  [](const testing::TestParamInfo<CheckDataCase> &info) { return info.param.name; });

TEST_F(FltRead, WritesValuesWithSixSignificantDigits)
{
  // The volume is 2, so the second voxel takes every other value: 1.5, 2, 1234.5678 and 1000000.
  auto flt = load(fltFile({2, 1, 1, 4}, {0, 1.5f, 0, 2.0f, 0, 1234.5678f, 0, 1.0e6f}, true));
  const auto output = capture([&] { flt->CheckData(); });
  // The title is 35 characters long with its line break at index 35. Searching from 37 passes that
  // break and finds the end of the line of values.
  EXPECT_EQ(output.out.substr(0, output.out.find('\n', 37) + 1),
            "The signal at second voxel [1,0,0]:\n1.5 2 1234.57 1e+06 \n");
}

TEST_F(FltRead, ReadsAFileWithNoSamples)
{
  auto flt = load(fltFile({2, 2, 2, 0}, {}, true));
  EXPECT_TRUE(flt->is_open());
  EXPECT_TRUE(flt->getData().empty());
  EXPECT_EQ(flt->getVolume(), 8);
}

TEST_F(FltRead, EmptyHeaderReleasesTheDataButKeepsTheObjectOpen)
{
  auto flt = load(fltFile({2, 2, 2, 3}, ramp(24), true));
  // Afterwards is_open() still says true although sizes and arrays are gone and the volume is back
  // at -1, so an open object is no proof that there is data to index.
  flt->emptyHeader();
  EXPECT_TRUE(flt->is_open());
  EXPECT_TRUE(flt->getData().empty());
  EXPECT_TRUE(flt->getSize().empty());
  EXPECT_EQ(flt->getVolume(), -1);
}
