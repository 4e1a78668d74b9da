/*
 * Writes data sets through FltFile::WriteFile and checks the bytes on disk, the messages, the
 * state the object is left in and what remains in the folder. The fixture's write() helpers
 * capture the output in writeOutput and return WriteFile's result, 1 for success and -1 for
 * failure. Expected bytes come from the support helpers, and several tests also read the file back
 * with a new FltFile. The later tests are about failure and replacement: an existing file must
 * keep its contents until a complete new one takes its place, and links and devices must stay what
 * they are.
 */
#include "fltfile/FltFile.h"

#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using support::capture;
using support::fltFile;
using support::ramp;

namespace
{
class FltWrite : public testing::Test
{
protected:
  // Writes through a fresh object, capturing the messages; returns the
  // result of WriteFile.
  int write(const std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
            char byteOrder = 'b', bool perSlice = false)
  {
    return write(flt, fileName, volumes, sizes, byteOrder, perSlice);
  }
  // Takes the object and path explicitly, for tests that need a fresh object, one that came from a
  // read, or another destination. The shorter form above uses the fixture's flt, whose state
  // carries over from one write to the next within a test.
  int write(FltFile &object, const std::string &name, const std::vector<float *> &volumes,
            const std::vector<std::uint32_t> &sizes, char byteOrder = 'b', bool perSlice = false)
  {
    int result = 0;
    writeOutput = capture([&] { result = object.WriteFile(name.c_str(), volumes, sizes, byteOrder, perSlice); });
    return result;
  }

  // Files in the test's folder besides the ones the test made itself:
  // a failed write must leave no partial or temporary file behind.
  std::vector<std::string> folder() const { return support::listFolder(dir.path()); }

  support::TempDir dir;
  const std::string fileName = dir.path("out.flt");
  FltFile flt;
  support::Output writeOutput;
};

// Copies one sample out of the object. The index must be below getData().size(), so this cannot be
// used on an object after a write, which leaves no arrays.
std::vector<float> valuesOf(const FltFile &object, std::size_t sample)
{
  const float *data = object.getData()[sample];
  return std::vector<float>(data, data + object.getVolume());
}
} // namespace

// The 2 x 3 x 4 example: a 24-byte header and 96 bytes of floats.
TEST_F(FltWrite, WritesTheHeaderAndValuesInEitherByteOrder)
{
  for (char order : {'b', 'l'})
  {
    auto values = ramp(24, 0.25f);
    FltFile object;
    ASSERT_EQ(write(object, fileName, {values.data()}, {2, 3, 4}, order), 1);

    EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 6 24 ]\nm_nElemsTotal 24\nm_nSampTotal 1\n");
    EXPECT_EQ(writeOutput.err, "");
    const std::string bytes = support::readFile(fileName);
    ASSERT_EQ(bytes.size(), 120u);
    EXPECT_EQ(bytes, fltFile({2, 3, 4}, values, order == 'b'));
    // Spells the header out byte by byte, independently of the helper that made the expected file.
    // The length 24 must be given, since a string built from the bare literal would end at its
    // first zero byte. The last word is 0x18, the 24 elements.
    EXPECT_EQ(bytes.substr(0, 24), order == 'b' ? std::string("\0\0\0\3\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\4\0\0\0\x18", 24)
                                                 : std::string("\3\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\4\0\0\0\x18\0\0\0", 24));
    // The caller's array is only read.
    EXPECT_EQ(values, ramp(24, 0.25f));

    std::unique_ptr<FltFile> back;
    capture([&] { back = std::make_unique<FltFile>(fileName.c_str(), 0); });
    ASSERT_TRUE(back->is_open());
    EXPECT_EQ(valuesOf(*back, 0), values);
  }
}

TEST_F(FltWrite, WritesLargeVolumesIdenticallyInBothOrders)
{
  // More values than the writer's scratch block, with a remainder.
  auto values = ramp(3 * 16384 + 7, -1000.5f);
  // 3 * 16384 + 7 = 49159 values, so both byte orders have to handle a last block of just 7
  // values.
  ASSERT_EQ(write({values.data()}, {3 * 16384 + 7, 1, 1}, 'b'), 1);
  EXPECT_EQ(support::readFile(fileName), fltFile({3 * 16384 + 7, 1, 1}, values, true));
  ASSERT_EQ(write({values.data()}, {3 * 16384 + 7, 1, 1}, 'l'), 1);
  EXPECT_EQ(support::readFile(fileName), fltFile({3 * 16384 + 7, 1, 1}, values, false));
  EXPECT_EQ(values, ramp(3 * 16384 + 7, -1000.5f));
}

TEST_F(FltWrite, CutsA3DDataSetPerSliceWhenAsked)
{
  const auto whole = ramp(24);
  std::vector<std::vector<float>> slices;
  // Cuts the volume into four slices of 2 * 3 = 6 values, slice z starting at value 6 * z. The
  // list then holds bare pointers into them, so the slices must stay alive until the write is
  // done.
  for (std::size_t z = 0; z < 4; ++z)
    slices.emplace_back(whole.begin() + 6 * z, whole.begin() + 6 * (z + 1));
  std::vector<float *> list;
  for (auto &slice : slices)
    list.push_back(slice.data());

  ASSERT_EQ(write(list, {2, 3, 4}, 'b', true), 1);

  // With perSlice each array counts as a sample in the message, hence 4. The file does not record
  // the cut: its bytes are those of an ordinary 2 x 3 x 4 file, and reading it gives one array.
  EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 6 24 ]\nm_nElemsTotal 24\nm_nSampTotal 4\n");
  EXPECT_EQ(support::readFile(fileName), fltFile({2, 3, 4}, whole, true));
  std::unique_ptr<FltFile> back;
  capture([&] { back = std::make_unique<FltFile>(fileName.c_str(), 0); });
  EXPECT_EQ(back->getData().size(), 1u);
}

TEST_F(FltWrite, Writes4DDataSetsSampleAfterSample)
{
  std::vector<std::vector<float>> samples;
  std::vector<float *> list;
  for (std::size_t t = 0; t < 5; ++t)
    samples.push_back(ramp(8, 8.0f * t));
  for (auto &sample : samples)
    list.push_back(sample.data());

  ASSERT_EQ(write(list, {2, 2, 2, 5}, 'l'), 1);

  EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 4 8 40 ]\nm_nElemsTotal 40\nm_nSampTotal 5\n");
  const std::string bytes = support::readFile(fileName);
  // A header of 4 * (4 + 3) = 28 bytes and 40 values of 4 bytes.
  EXPECT_EQ(bytes.size(), 28u + 160u);
  EXPECT_EQ(bytes, fltFile({2, 2, 2, 5}, ramp(40), false));
  std::unique_ptr<FltFile> back;
  capture([&] { back = std::make_unique<FltFile>(fileName.c_str(), 0); });
  ASSERT_EQ(back->getData().size(), 5u);
  EXPECT_EQ(valuesOf(*back, 4), ramp(8, 32.0f));
}

TEST_F(FltWrite, WritesOnlyTheHeaderOfA4DDataSetWithoutSamples)
{
  // An empty list is right here because the sizes ask for 0 arrays. With three dimensions the same
  // list is refused, as one array is then expected.
  ASSERT_EQ(write({}, {2, 2, 2, 0}), 1);
  EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 4 8 0 ]\nm_nElemsTotal 0\nm_nSampTotal 0\n");
  EXPECT_EQ(support::readFile(fileName), support::fltBytes({4, 2, 2, 2, 0, 4, 0}, {}, true));
}

// An object read from a file writes its own samples, which the write
// replaces, whole: they are freed only once written.
TEST_F(FltWrite, WritesTheSamplesThatTheObjectItselfHolds)
{
  const std::string input = dir.path("in.flt");
  const std::vector<float> values = ramp(2 * 3 * 4 * 2, 0.5f);
  support::writeFile(input, fltFile({2, 3, 4, 2}, values, false));
  std::unique_ptr<FltFile> object;
  capture([&] { object = std::make_unique<FltFile>(input.c_str(), 0); });
  ASSERT_TRUE(object->is_open());

  // The input is little-endian and write() defaults to 'b', so the values must be converted on
  // their way out as well as survive until they are written.
  ASSERT_EQ(write(*object, fileName, object->getData(), object->getSize()), 1);

  EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 6 24 48 ]\nm_nElemsTotal 48\nm_nSampTotal 2\n");
  EXPECT_EQ(support::readFile(fileName), fltFile({2, 3, 4, 2}, values, true));
  EXPECT_TRUE(object->getData().empty());
}

TEST_F(FltWrite, LeavesTheObjectOpenWithTheWrittenHeaderButNoArrays)
{
  auto values = ramp(24);
  ASSERT_EQ(write({values.data()}, {2, 3, 4}), 1);

  EXPECT_TRUE(flt.is_open());
  EXPECT_EQ(flt.getVolume(), 24);
  EXPECT_TRUE(flt.getData().empty());
  const auto header = capture([&] { flt.PrintHeader(); });
  EXPECT_NE(header.out.find(" Data type is 4\n"), std::string::npos);
  EXPECT_NE(header.out.find(" Number in m_nVolume[3]: 24\n"), std::string::npos);
  // No arrays to look values up in: the titles, each with an empty line.
  const auto check = capture([&] { flt.CheckData(); });
  // The positions 12 and 23 still come from the volume of 24 in the kept header. They are in
  // range, so the missing arrays give empty lines without an error.
  EXPECT_EQ(check.out, "The signal at second voxel [1,0,0]:\n\n"
                       "The signal at position (12):\n\n"
                       "The signal at last voxel (23):\n\n");
  EXPECT_EQ(check.err, "");
}

TEST_F(FltWrite, RefusesASizeListOfTwoEntriesWithoutCreatingAFile)
{
  auto values = ramp(6);
  EXPECT_EQ(write({values.data()}, {2, 3}), -1);

  // The size messages come before the refusal, so they appear although nothing is written. With
  // two sizes the products stop at 1, 2 and 6.
  EXPECT_EQ(writeOutput.out, "m_nVolume: [1 2 6 ]\nm_nElemsTotal 6\nm_nSampTotal 1\n");
  EXPECT_EQ(writeOutput.err, " ERROR: Can't write non-4D or non-3D data set.\n"
                             " Errors occured when trying to write the header\n ");
  EXPECT_TRUE(folder().empty());
  // The object describes the refused sizes; nothing is looked up in it.
  EXPECT_TRUE(flt.is_open());
  const auto check = capture([&] { flt.CheckData(); });
  // These positions are what a volume of -1 gives when taken as the unsigned number 4294967295:
  // half of it, rounded down, and one less than it.
  EXPECT_EQ(check.out, "The signal at second voxel [1,0,0]:\n\n"
                       "The signal at position (2147483647):\n\n"
                       "The signal at last voxel (4294967294):\n\n");
  EXPECT_EQ(check.err, "");
}

TEST_F(FltWrite, RefusesAVolumeListShorterThanTheSizesAskBeforeOpeningTheFile)
{
  support::writeFile(fileName, "old contents");
  std::vector<std::vector<float>> samples(2, ramp(8));
  struct Case
  {
    std::vector<float *> list;
    std::vector<std::uint32_t> sizes;
    bool perSlice;
    std::string err;
  };
  // Three sizes ask for one array, four ask for as many as the last size, and perSlice asks for
  // one per slice, here 4. The check runs before the size messages, so standard output stays
  // empty, and the object is still not open afterwards.
  const Case cases[] = {
    {{}, {2, 2, 2}, false, " ERROR: The volume list holds 0 arrays, but the sizes ask for 1.\n"},
    {{samples[0].data(), samples[1].data()}, {2, 2, 2, 3}, false,
     " ERROR: The volume list holds 2 arrays, but the sizes ask for 3.\n"},
    {{samples[0].data()}, {2, 2, 4}, true,
     " ERROR: The volume list holds 1 arrays, but the sizes ask for 4.\n"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(write(c.list, c.sizes, 'b', c.perSlice), -1);
    EXPECT_EQ(writeOutput.out, "");
    EXPECT_EQ(writeOutput.err, c.err);
    EXPECT_FALSE(flt.is_open());
    EXPECT_EQ(support::readFile(fileName), "old contents");
    EXPECT_EQ(folder(), std::vector<std::string>{"out.flt"});
  }
}

TEST_F(FltWrite, ReportsAFileThatCannotBeCreatedAndLeavesTheObjectAlone)
{
  auto values = ramp(8);
  support::writeFile(dir.path("plain"), "");
  // Covers a missing folder, a file used as a folder, a folder as the destination, paths ending in
  // a slash and an empty name. Each expects two messages, the system's reason first and then the
  // general one.
  const std::pair<std::string, std::string> places[] = {{dir.path("missing/out.flt"), "No such file or directory"},
                                                        {dir.path("plain/out.flt"), "Not a directory"},
                                                        {dir.path(), "Is a directory"},
                                                        {dir.path() + "/", "Is a directory"},
                                                        {dir.path("plain/"), "Not a directory"},
                                                        {"", "No such file or directory"}};
  for (const auto &[name, reason] : places)
  {
    EXPECT_EQ(write(flt, name, {values.data()}, {2, 2, 2}), -1);
    EXPECT_EQ(writeOutput.out, "");
    EXPECT_EQ(writeOutput.err, "Cannot write " + name + ": " + reason + "\nUnable to open file " + name + "\n");
    EXPECT_FALSE(flt.is_open());
    EXPECT_EQ(capture([&] { flt.PrintHeader(); }).err, "Empty Object!\n");
  }
}

TEST_F(FltWrite, RefusesADataTypeOtherThanFloatAfterTheHeaderAndKeepsNoFile)
{
  const std::string input = dir.path("type8.flt");
  // A read refused for data type 8 leaves that type in the object. The write below then fails
  // because of this remembered type, although its own arguments are valid.
  support::writeFile(input, support::fltBytes({3, 1, 1, 1, 8, 1}, {1.0f}, true));
  std::unique_ptr<FltFile> failedRead;
  capture([&] { failedRead = std::make_unique<FltFile>(input.c_str(), 0); });
  auto values = ramp(8);

  EXPECT_EQ(write(*failedRead, fileName, {values.data()}, {2, 2, 2}), -1);

  EXPECT_EQ(writeOutput.err, " ERROR: Won't read data type 8\n");
  EXPECT_EQ(folder(), std::vector<std::string>{"type8.flt"});
}

// A new file gets the permissions of a plain create; a replaced one
// keeps its own.
TEST_F(FltWrite, ReplacesAnExistingFileOnlyOnceTheNewOneIsComplete)
{
  auto modeOf = [](const std::string &name) {
    struct stat info;
    // Keeps the permission bits and drops the file type; a file that cannot be examined gives 0,
    // which matches none of the expected modes.
    return stat(name.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  // A plain create asks for 0666, and the mask 027 reduces that to 0640. The mask belongs to the
  // whole process, so it is put back before the first ASSERT, which could leave the test early and
  // pass it on to later tests.
  const mode_t previous = umask(027);
  auto values = ramp(8);
  const int created = write({values.data()}, {2, 2, 2});
  const mode_t createdMode = modeOf(fileName);
  support::writeFile(fileName, "old contents");
  // 0604 differs from the 0640 a new file would get, so the last mode check can tell a kept mode
  // from a fresh one.
  chmod(fileName.c_str(), 0604);
  const int replaced = write({values.data()}, {2, 2, 2});
  umask(previous);

  ASSERT_EQ(created, 1);
  EXPECT_EQ(createdMode, 0640u);
  ASSERT_EQ(replaced, 1);
  EXPECT_EQ(support::readFile(fileName), fltFile({2, 2, 2}, values, true));
  EXPECT_EQ(folder(), std::vector<std::string>{"out.flt"});
  EXPECT_EQ(modeOf(fileName), 0604u);

  // A refused write leaves the file as it was.
  EXPECT_EQ(write({values.data()}, {2, 2}), -1);
  EXPECT_EQ(support::readFile(fileName), fltFile({2, 2, 2}, values, true));
  EXPECT_EQ(folder(), std::vector<std::string>{"out.flt"});
}

TEST_F(FltWrite, WritesThroughASymbolicLinkToTheFileItNames)
{
  support::writeFile(dir.path("target.flt"), "old contents");
  // The link's target is relative and is resolved from the folder of the link, so it names the
  // target.flt written just before.
  std::filesystem::create_symlink("target.flt", fileName);
  auto values = ramp(8);

  ASSERT_EQ(write({values.data()}, {2, 2, 2}), 1);

  EXPECT_TRUE(std::filesystem::is_symlink(fileName));
  EXPECT_EQ(support::readFile(dir.path("target.flt")), fltFile({2, 2, 2}, values, true));
  EXPECT_EQ(folder(), (std::vector<std::string>{"out.flt", "target.flt"}));
}

// Devices are written directly, never replaced by a regular file.
TEST_F(FltWrite, WritesDevicesDirectlyAndReportsAFullOne)
{
  const std::string sink = dir.path("null");
  const std::string full = dir.path("full");
  // On Linux, character device 1, 3 discards what is written and 1, 7 answers each write with "No
  // space left on device".
  if (!support::makeCharacterDevice(sink, 1, 3) || !support::makeCharacterDevice(full, 1, 7))
    GTEST_SKIP() << "making device nodes needs root";
  auto values = ramp(8);

  EXPECT_EQ(write(flt, sink, {values.data()}, {2, 2, 2}), 1);
  EXPECT_EQ(writeOutput.err, "");

  // The full device opens normally and fails once data is written, so the message differs from the
  // one for a file that cannot be created.
  EXPECT_EQ(write(flt, full, {values.data()}, {2, 2, 2}), -1);
  EXPECT_EQ(writeOutput.err, "Unable to write file " + full + ": No space left on device\n");

  // Both nodes must still be devices after a successful and a failed write, with no temporary file
  // beside them.
  EXPECT_TRUE(support::isCharacterDevice(sink));
  EXPECT_TRUE(support::isCharacterDevice(full));
  EXPECT_EQ(folder(), (std::vector<std::string>{"full", "null"}));
}
