/*
 * Checks how the bridge reads ITK images into float buffers: a size function appends the image's
 * sizes to a list, and a dump function given that list appends filled buffers to another. The
 * tests share a fixture that holds a temporary directory and both lists, and most compare the
 * returned values and the printed text exactly. Images are mostly filled with ramps, each value
 * one above the last, so that a voxel or sample out of place shows as a wrong number. Refusals by
 * the bridge appear on stderr and leave the lists as they were, while ITK's own read failures
 * arrive as exceptions.
 */
#include "bridge/itkFltData.h"

#include "support.h"

#include "itkMacro.h"

#include <gtest/gtest.h>

using support::capture;
using support::ramp;

namespace
{
using DumpFunction = void (*)(std::vector<float *> &, const std::vector<std::uint32_t> &, const char *);

// GoogleTest builds a fresh fixture for each test, so both lists start empty and nothing carries
// over from one test to the next.
class BridgeRead : public testing::Test
{
protected:
  // Every buffer that a dump function appends belongs to the caller, who
  // frees each with delete[], as a program written to the functions'
  // contract does; the sanitizer build tells any other allocation.
  ~BridgeRead() override
  {
    // Runs even when an ASSERT ends a test early, so tests leave buffers in the list and must not
    // free them themselves, or they would be freed twice.
    for (float *buffer : volumes)
      delete[] buffer;
  }

  // Takes the size list as an argument rather than from the fixture, so that a test can pass sizes
  // that do not fit the image. The buffers still go into the fixture's list.
  void dump(DumpFunction function, const std::vector<std::uint32_t> &sizeList, const std::string &name)
  {
    function(volumes, sizeList, name.c_str());
  }

  // Hands a buffer over to the fixture, which frees it with delete[]; it must therefore come from
  // new[].
  void keep(float *buffer) { volumes.push_back(buffer); }

  // Copies the first count floats of buffer j so that they compare by value. Neither j nor count
  // is checked here, which is why tests assert the number of volumes before they call it.
  std::vector<float> buffer(std::size_t j, std::size_t count) const
  {
    return std::vector<float>(volumes[j], volumes[j] + count);
  }

  support::TempDir dir;
  // Owning raw pointers, in the order in which the dump functions appended them.
  std::vector<float *> volumes;
  // The size functions append to this list, so a test that calls one again for another image
  // clears it first.
  std::vector<std::uint32_t> sizes;
};

// Builds the text that a size function prints for a plain file. The caller gives the bracketed
// sizes as printed, with no space before them, and the first three sizes, each of which gets a
// line. For 4D output the caller appends the "itkFlt: size[3]" line itself, because its wording
// differs.
std::string sizeLines(const std::string &name, const std::string &printed,
                      const std::vector<int> &first3)
{
  std::string lines = "Now we retrieve size information from " + name + "\nimage size" + printed + "\n";
  for (int size : first3)
    lines += "size: " + std::to_string(size) + "\n";
  return lines;
}
} // namespace

// The return value is the product of the three sizes, 4 * 3 * 2 = 24.
TEST_F(BridgeRead, ReadsTheSizesOfA3DImage)
{
  const std::string name = dir.path("volume.nrrd");
  support::writeImage(name, {4, 3, 2}, ramp(24));

  std::uint32_t voxels = 0;
  const auto output = capture([&] { voxels = getSizeFrom3DITKImage(sizes, name.c_str()); });

  EXPECT_EQ(voxels, 24u);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 2}));
  EXPECT_EQ(output.out, sizeLines(name, "[4, 3, 2]", {4, 3, 2}));
  EXPECT_EQ(output.err, "");
}

// The return value counts the voxels of one volume: 24 here, not the 120 values of all five
// samples.
TEST_F(BridgeRead, ReadsTheSizesOfA4DImageWithoutCountingTheSamples)
{
  const std::string name = dir.path("series.nii");
  support::writeImage(name, {4, 3, 2, 5}, ramp(120));

  std::uint32_t voxels = 0;
  const auto output = capture([&] { voxels = getSizeFrom4DITKImage(sizes, name.c_str()); });

  EXPECT_EQ(voxels, 24u);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 2, 5}));
  EXPECT_EQ(output.out, sizeLines(name, "[4, 3, 2, 5]", {4, 3, 2}) + "itkFlt: size[3] = 5\n");
}

// An image with fewer axes than the function reports is padded with ones: 4 x 3 becomes 4, 3, 1 in
// 3D, and 4 x 3 x 2 becomes 4, 3, 2, 1 in 4D.
TEST_F(BridgeRead, GivesMissingDimensionsSizeOne)
{
  const std::string plane = dir.path("plane.nrrd");
  support::writeImage(plane, {4, 3}, ramp(12));
  const std::string volume = dir.path("volume.mha");
  support::writeImage(volume, {4, 3, 2}, ramp(24));

  const auto output3D = capture([&] { getSizeFrom3DITKImage(sizes, plane.c_str()); });
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 1}));
  EXPECT_EQ(output3D.out, sizeLines(plane, "[4, 3, 1]", {4, 3, 1}));

  // Without this the second call would append to the three sizes already there and the list would
  // hold seven.
  sizes.clear();
  const auto output4D = capture([&] { getSizeFrom4DITKImage(sizes, volume.c_str()); });
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 2, 1}));
  EXPECT_EQ(output4D.out, sizeLines(volume, "[4, 3, 2, 1]", {4, 3, 2}) + "itkFlt: size[3] = 1\n");
}

TEST_F(BridgeRead, DumpsA3DImageIntoOneBufferXFastest)
{
  const std::string name = dir.path("plane.nii.gz");
  support::writeImage(name, {2, 2, 1}, {1.0f, 2.0f, 3.0f, 4.0f});
  capture([&] { getSizeFrom3DITKImage(sizes, name.c_str()); });

  const auto output = capture([&] { dump(dump3DITKImageToFlt, sizes, name); });

  // The comparison is exact, down to the space before the last line break.
  EXPECT_EQ(output.out, "Now we read data from " + name +
                          "\n"
                          "Note: the input ITK image is a 3D image, so the # of samples is always 1.\n"
                          "nvolume = 4\n"
                          "Memory allocated for the data buffer. \n");
  EXPECT_EQ(output.err, "");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(buffer(0, 4), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
}

// The file's ramp runs through all samples, so sample t must start at 24 * t: sample 2 holds 48 to
// 71.
TEST_F(BridgeRead, DumpsA4DImageIntoOneBufferPerSample)
{
  const std::string name = dir.path("series.nrrd");
  support::writeImage(name, {4, 3, 2, 5}, ramp(120));
  capture([&] { getSizeFrom4DITKImage(sizes, name.c_str()); });

  const auto output = capture([&] { dump(dump4DITKImageToFlt, sizes, name); });

  EXPECT_EQ(output.out, "Now we read data from " + name +
                          "\n"
                          "nvolume = 24\n"
                          "nsamples = 5\n"
                          "Memory allocated for the data buffer. \n");
  ASSERT_EQ(volumes.size(), 5u);
  for (std::size_t t = 0; t < 5; ++t)
    EXPECT_EQ(buffer(t, 24), ramp(24, 24.0f * t)) << t;
}

// The length of the size list, not the value of a fourth size, decides whether the note is
// printed: 2, 2, 2 brings it, and 2, 2, 2, 1 does not, although both give one buffer with the same
// values.
TEST_F(BridgeRead, Dumps3DSizesThroughThe4DPairAsOneSample)
{
  const std::string name = dir.path("volume.nrrd");
  support::writeImage(name, {2, 2, 2}, ramp(8));

  sizes = {2, 2, 2};
  auto output = capture([&] { dump(dump4DITKImageToFlt, sizes, name); });
  // The double space in "be  converted" belongs to the expected text.
  EXPECT_EQ(output.out, "Now we read data from " + name +
                          "\n"
                          "Note: the input ITK image is a 4D image with 4th dim size = 1, so it will "
                          "be  converted to a 3D flt file.\n"
                          "nvolume = 8\n"
                          "nsamples = 1\n"
                          "Memory allocated for the data buffer. \n");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(buffer(0, 8), ramp(8));

  // The first buffer stays in the list, so this second dump lands at index 1.
  sizes = {2, 2, 2, 1};
  output = capture([&] { dump(dump4DITKImageToFlt, sizes, name); });
  EXPECT_EQ(output.out.find("Note:"), std::string::npos);
  EXPECT_NE(output.out.find("nsamples = 1\n"), std::string::npos);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(buffer(1, 8), ramp(8));
}

TEST_F(BridgeRead, RefusesSizeListsOfTheWrongLengthWithoutOpeningTheFile)
{
  // The file is never written. Opening it would end in an ITK exception, so a plain message on
  // stderr shows that the length is checked first.
  const std::string name = dir.path("never-made.nrrd");
  struct Case
  {
    std::vector<std::uint32_t> sizes;
    bool fourD;
    std::string err;
  };
  // The 3D function takes exactly three sizes, the 4D one three or four. Six entries are what a
  // list holds after two calls of the 3D size function without clearing it in between.
  const Case cases[] = {
    {{}, false, "Dimension = 0. But only 3D data are accepted.\n"},
    {{2, 2}, false, "Dimension = 2. But only 3D data are accepted.\n"},
    {{2, 2, 2, 2}, false, "Dimension = 4. But only 3D data are accepted.\n"},
    {{2, 2, 2, 2, 2, 2}, false, "Dimension = 6. But only 3D data are accepted.\n"},
    {{2, 2}, true, "Dimension = 2. But only 3D/4D data are accepted.\n"},
    {{2, 2, 2, 2, 2}, true, "Dimension = 5. But only 3D/4D data are accepted.\n"},
  };
  for (const Case &c : cases)
  {
    const auto output = capture([&] {
      dump(c.fourD ? dump4DITKImageToFlt : dump3DITKImageToFlt, c.sizes, name);
    });
    // The line that names the file is printed before the length check, so it appears even for a
    // refused list.
    EXPECT_EQ(output.out, "Now we read data from " + name + "\n");
    EXPECT_EQ(output.err, c.err);
    EXPECT_TRUE(volumes.empty());
  }
}

// Sizes are added behind what the list already holds, never put in its place. Callers that reuse a
// list depend on knowing this, since a dump function refuses the longer list.
TEST_F(BridgeRead, AppendsToTheSizeListOnEveryCall)
{
  const std::string name = dir.path("volume.nrrd");
  support::writeImage(name, {2, 2, 2}, ramp(8));
  capture([&] {
    getSizeFrom3DITKImage(sizes, name.c_str());
    getSizeFrom3DITKImage(sizes, name.c_str());
  });
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{2, 2, 2, 2, 2, 2}));
}

TEST_F(BridgeRead, IgnoresTheGeometryOfTheImage)
{
  // The first entry is the default geometry; the others must give the same sizes and the same
  // voxel values as it does.
  const std::vector<support::Geometry> geometries{{}, {2.5, 0.0, false}, {1.0, -40.0, false}, {1.0, 0.0, true}};
  for (const auto &geometry : geometries)
  {
    const std::string name = dir.path("volume.nii");
    support::writeImage(name, {3, 2, 2}, ramp(12, 0.5f), geometry);
    // Lists local to each round keep every image's sizes and buffers apart. The fixture does not
    // know these buffers, so the loop frees them itself.
    std::vector<std::uint32_t> found;
    std::vector<float *> dumped;
    capture([&] {
      getSizeFrom3DITKImage(found, name.c_str());
      dump3DITKImageToFlt(dumped, found, name.c_str());
    });
    EXPECT_EQ(found, (std::vector<std::uint32_t>{3, 2, 2}));
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(std::vector<float>(dumped[0], dumped[0] + 12), ramp(12, 0.5f));
    delete[] dumped[0];
  }
}

// A size list that does not describe the image: nothing is read beyond the
// image or written beyond a buffer, and the list comes back unchanged.
TEST_F(BridgeRead, TakesBackItsBuffersWhenTheSizesDoNotDescribeTheImage)
{
  const std::string name = dir.path("volume.nrrd");
  support::writeImage(name, {3, 3, 3}, ramp(27));
  std::vector<float> older(2, 7.0f);
  // Stands for a buffer from an earlier call. A refused dump must remove only what it appended
  // itself, so the list has to return to this one entry, not to none, with its values untouched.
  keep(new float[2]{7.0f, 7.0f});

  // Too few voxels, none at all and too many: 2 * 2 * 2 = 8, 0 * 3 * 3 = 0 and 3 * 3 * 4 = 36,
  // against the 27 of the image.
  for (const std::vector<std::uint32_t> &wrong :
       {std::vector<std::uint32_t>{2, 2, 2}, std::vector<std::uint32_t>{0, 3, 3},
        std::vector<std::uint32_t>{3, 3, 4}})
  {
    const auto output = capture([&] { dump(dump3DITKImageToFlt, wrong, name); });
    const std::uint32_t described = wrong[0] * wrong[1] * wrong[2];
    EXPECT_EQ(output.err, "The sizes describe " + std::to_string(described) + " voxels, but the image " +
                            name + " holds 27.\n");
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(buffer(0, 2), older);
  }
  // The 4D check compares all samples together: 3 * 3 * 1 = 9 voxels in each of 2 samples makes
  // 18.
  const auto output = capture([&] { dump(dump4DITKImageToFlt, {3, 3, 1, 2}, name); });
  EXPECT_EQ(output.err, "The sizes describe 18 voxels, but the image " + name + " holds 27.\n");
  EXPECT_EQ(volumes.size(), 1u);
  // No memory was taken for the data, and none is reported.
  EXPECT_EQ(output.out, "Now we read data from " + name +
                          "\n"
                          "nvolume = 9\n"
                          "nsamples = 2\n");
}

TEST_F(BridgeRead, FillsOnlyTheBuffersThatItAppended)
{
  const std::string name = dir.path("volume.nrrd");
  support::writeImage(name, {2, 2, 2}, ramp(8, 1.0f));
  // Only one float long: a dump that started filling at the front of the list would write eight
  // floats into it, past its end.
  keep(new float[1]{-5.0f});

  capture([&] { dump(dump3DITKImageToFlt, {2, 2, 2}, name); });

  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(buffer(0, 1), std::vector<float>{-5.0f});
  EXPECT_EQ(buffer(1, 8), ramp(8, 1.0f));
}

// Images that an FLT file cannot hold are refused from their header alone,
// before ITK reads (and allocates) their voxels.
TEST_F(BridgeRead, RefusesImagesBeyondTheLimitsOfAnFLTFile)
{
  // The headers below all name this file of 16 bytes, far less than the data they describe, so the
  // expected message can only come from the header.
  support::writeFile(dir.path("tiny.raw"), std::string(16, '\0'));
  struct Case
  {
    const char *sizes;
    bool fourD;
    const char *printed;
  };
  // Each case meets a limit exactly, and the limits demand fewer. 65536 * 65536 is 4294967296,
  // which would wrap to 0 in 32 bits; 1024 * 1024 * 1024 is 1073741824, the bound for one volume;
  // 1024 * 1024 * 64 = 67108864 fits a volume, but 64 of those make 4294967296 values in all.
  const Case cases[] = {
    {"65536 65536 1", false, "[65536, 65536, 1]"},
    {"1024 1024 1024", false, "[1024, 1024, 1024]"},
    {"1024 1024 64 64", true, "[1024, 1024, 64, 64]"},
  };
  for (const Case &c : cases)
  {
    const std::string name = dir.path("huge.nhdr");
    support::writeFile(name, std::string("NRRD0004\ntype: float\ndimension: ") + (c.fourD ? "4" : "3") +
                               "\nsizes: " + c.sizes + "\nencoding: raw\nendian: little\ndata file: tiny.raw\n\n");
    sizes.clear();
    // Starts at 1 so that the 0 expected after a refusal must come from the call.
    std::uint32_t voxels = 1;
    const auto output = capture([&] {
      voxels = (c.fourD ? getSizeFrom4DITKImage : getSizeFrom3DITKImage)(sizes, name.c_str());
    });
    EXPECT_EQ(voxels, 0u);
    EXPECT_TRUE(sizes.empty());
    // No "image size" line follows, because the refusal comes before the sizes are printed.
    EXPECT_EQ(output.out, "Now we retrieve size information from " + name + "\n");
    EXPECT_EQ(output.err, "The image " + name + " of size " + c.printed +
                            " is beyond the limits of an FLT file (fewer than 4294967296 voxels "
                            "along each axis, fewer than 1073741824 voxels per volume, fewer than "
                            "4294967296 values in all).\n");
  }
}

TEST_F(BridgeRead, PassesITKsReadFailuresOn)
{
  support::writeFile(dir.path("garbage.nii"), "not an image at all");
  for (const std::string &name : {dir.path("missing.nrrd"), dir.path("garbage.nii")})
  {
    // EXPECT_THROW catches the exceptions, so the captures are always ended below. They have to
    // be, since GoogleTest allows one capture of a stream at a time and the next round starts new
    // ones.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(getSizeFrom3DITKImage(sizes, name.c_str()), itk::ExceptionObject);
    // Three sizes pass the length check, so the call goes on to the file and fails there.
    EXPECT_THROW(dump(dump3DITKImageToFlt, {1, 1, 1}, name), itk::ExceptionObject);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sizes.empty());
  }
}

// Both functions take the sizes from the header and print nothing of
// their own; the 3D one takes the first volume's sizes of a 4D image.
TEST_F(BridgeRead, ReadsTheSizesOfA4DHeader)
{
  const std::string name = dir.path("header.nrrd");
  // The data is complete, 4 * 3 * 2 * 5 floats of 4 bytes, so nothing but the header decides the
  // sizes.
  support::writeFile(name, "NRRD0004\ntype: float\ndimension: 4\nsizes: 4 3 2 5\nencoding: raw\n"
                           "endian: little\n\n" + std::string(4 * 3 * 2 * 5 * 4, '\0'));

  EXPECT_EQ(capture([&] { getSizeFrom3DITKImage(sizes, name.c_str()); }).err, "");
  EXPECT_EQ(capture([&] { getSizeFrom4DITKImage(sizes, name.c_str()); }).err, "");

  // Both calls appended: 4, 3, 2 from the 3D function, which leaves out the fourth axis, then 4,
  // 3, 2, 5 from the 4D one.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 2, 4, 3, 2, 5}));
}

TEST_F(BridgeRead, CountsComponentsThenFurtherAxesAsSamples)
{
  const std::string name = dir.path("channels.mha");
  // Three volumes of 24 voxels with 2 components each: 144 values, which come out as 2 * 3 = 6
  // samples.
  support::writeFile(name, support::metaImageFile("MET_FLOAT", {4, 3, 2, 3}, 2, support::littleEndianBytes(ramp(144))));

  std::uint32_t voxels = 0;
  const auto output = capture([&] { voxels = getSizeFrom4DITKImage(sizes, name.c_str()); });

  EXPECT_EQ(voxels, 24u);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 3, 2, 6}));
  EXPECT_EQ(output.out, sizeLines(name, "[4, 3, 2, 6]", {4, 3, 2}) + "itkFlt: size[3] = 6\n");

  capture([&] { dump(dump4DITKImageToFlt, sizes, name); });
  ASSERT_EQ(volumes.size(), 6u);
  // Component c of volume t is sample c + 2 * t: the odd values of the
  // interleaved pixels make the odd samples.
  for (std::size_t j = 0; j < 6; ++j)
  {
    std::vector<float> expected;
    // A volume takes 24 * 2 = 48 values, and neighbouring voxels of one component lie 2 apart.
    // Sample 3 is volume 1, component 1, so it runs 49, 51, 53 and so on.
    for (std::size_t v = 0; v < 24; ++v)
      expected.push_back(static_cast<float>((j / 2) * 48 + v * 2 + j % 2));
    EXPECT_EQ(buffer(j, 24), expected) << j;
  }
}

// Each sample in a buffer of its own, freed alone (by the fixture); the
// buffers of a series of files, of a 4D image and of pixels of several
// components alike.
TEST_F(BridgeRead, DumpsEverySampleIntoABufferOfItsOwn)
{
  support::writeImage(dir.path("series.mha"), {3, 2, 2, 4}, ramp(48));
  for (std::uint32_t j = 0; j < 2; ++j)
    support::writeImage(dir.path("dwi00" + std::to_string(j) + ".nrrd"), {3, 2, 2}, ramp(12, 12.0f * j));
  support::writeFile(dir.path("channels.mha"), support::metaImageFile("MET_FLOAT", {3, 2, 2}, 2,
                                                                      support::littleEndianBytes(ramp(24))));
  // No file is called dwi.nrrd; the name stands for dwi000.nrrd and dwi001.nrrd. The three sources
  // give 4, 2 and 2 samples.
  for (const char *name : {"series.mha", "dwi.nrrd", "channels.mha"})
  {
    // The list keeps growing over the three rounds, so each round counts from here.
    const std::size_t before = volumes.size();
    sizes.clear();
    capture([&] {
      getSizeFrom4DITKImage(sizes, dir.path(name).c_str());
      dump(dump4DITKImageToFlt, sizes, dir.path(name));
    });
    ASSERT_EQ(volumes.size(), before + sizes[3]) << name;
    // Compares neighbours within one dump. Separate allocations come in no fixed address order, so
    // either may lie first, but their starts must be at least the 12 floats of a volume apart.
    for (std::size_t j = before + 1; j < volumes.size(); ++j)
      EXPECT_TRUE(volumes[j] >= volumes[j - 1] + 12 || volumes[j] + 12 <= volumes[j - 1]) << name << " " << j;
  }
  // Indexes run over all rounds: 3 is the last sample of series.mha, which starts at 3 * 12 = 36,
  // and 5 is the second file of the numbered series, after the four samples before it.
  EXPECT_EQ(buffer(3, 12), ramp(12, 36.0f));
  EXPECT_EQ(buffer(5, 12), ramp(12, 12.0f));
}

// The tool's read: every sample in one block, which the result owns, with
// the report of the dump function of as many sizes.
TEST_F(BridgeRead, ReadsEverySampleIntoOneBlockForTheTool)
{
  const std::string name = dir.path("series.mha");
  support::writeImage(name, {3, 2, 2, 4}, ramp(48));
  support::writeImage(dir.path("volume.nrrd"), {3, 2, 2}, ramp(12, 5.0f));
  bridge::VolumesInOneBlock fourD;
  bridge::VolumesInOneBlock threeD;
  std::vector<std::uint32_t> threeSizes;
  capture([&] { getSizeFrom4DITKImage(sizes, name.c_str()); });
  const auto output = capture([&] { fourD = bridge::readITKImageInOneBlock(sizes, name.c_str()); });
  const auto output3D = capture([&] {
    getSizeFrom3DITKImage(threeSizes, dir.path("volume.nrrd").c_str());
    threeD = bridge::readITKImageInOneBlock(threeSizes, dir.path("volume.nrrd").c_str());
  });

  EXPECT_EQ(output.out, "Now we read data from " + name +
                          "\n"
                          "nvolume = 12\n"
                          "nsamples = 4\n"
                          "Memory allocated for the data buffer. \n");
  // The sample pointers lead into the block, 12 floats apart, so sample 3 starts at float 36. They
  // must not be freed one by one or put into the fixture's list.
  ASSERT_EQ(fourD.samples.size(), 4u);
  for (std::size_t j = 0; j < 4; ++j)
    EXPECT_EQ(fourD.samples[j], fourD.block.get() + 12 * j);
  EXPECT_EQ(std::vector<float>(fourD.block.get(), fourD.block.get() + 48), ramp(48));
  EXPECT_NE(output3D.out.find("Note: the input ITK image is a 3D image"), std::string::npos);
  ASSERT_EQ(threeD.samples.size(), 1u);
  EXPECT_EQ(std::vector<float>(threeD.samples[0], threeD.samples[0] + 12), ramp(12, 5.0f));

  // 2 * 2 * 2 * 4 = 32 voxels against the 3 * 2 * 2 * 4 = 48 of the file. A refused read gives
  // back a result with no samples and no block, which is how a caller can tell it.
  sizes = {2, 2, 2, 4};
  bridge::VolumesInOneBlock refused;
  const auto refusal = capture([&] { refused = bridge::readITKImageInOneBlock(sizes, name.c_str()); });
  EXPECT_EQ(refusal.err, "The sizes describe 32 voxels, but the image " + name + " holds 48.\n");
  EXPECT_TRUE(refused.samples.empty());
  EXPECT_FALSE(refused.block);
}

// The 3D functions see the first sample of an image of several.
TEST_F(BridgeRead, GivesTheThreeDFunctionsTheFirstSample)
{
  const std::string name = dir.path("channels.mha");
  support::writeFile(name, support::metaImageFile("MET_FLOAT", {2, 2, 1}, 3, support::littleEndianBytes(ramp(12))));

  const auto output = capture([&] {
    getSizeFrom3DITKImage(sizes, name.c_str());
    dump(dump3DITKImageToFlt, sizes, name);
  });

  EXPECT_EQ(output.err, "");
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{2, 2, 1}));
  ASSERT_EQ(volumes.size(), 1u);
  // The components of a pixel are stored side by side, so with three of them the first component
  // is every third value of the ramp.
  EXPECT_EQ(buffer(0, 4), (std::vector<float>{0.0f, 3.0f, 6.0f, 9.0f}));
}

// An image of no sample has no first sample to give.
TEST_F(BridgeRead, GivesTheThreeDFunctionsNothingOfAnImageOfNoSample)
{
  const std::string name = dir.path("empty.mha");
  // The fourth axis has length 0, so the file holds no voxel data. The 3D size function still
  // reports 2, 2, 2 from the first three axes, and it is the dump that refuses, finding 0 voxels
  // where the sizes ask for 8.
  support::writeFile(name, support::metaImageFile("MET_FLOAT", {2, 2, 2, 0}, 1, ""));

  const auto output = capture([&] {
    getSizeFrom3DITKImage(sizes, name.c_str());
    dump(dump3DITKImageToFlt, sizes, name);
  });

  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{2, 2, 2}));
  EXPECT_EQ(output.err, "The sizes describe 8 voxels, but the image " + name + " holds 0.\n");
  EXPECT_TRUE(volumes.empty());
}

TEST_F(BridgeRead, ReadsTheNumberedSeriesThatANameStandsFor)
{
  for (std::uint32_t j = 0; j < 3; ++j)
    support::writeImage(dir.path("dwi00" + std::to_string(j) + ".nrrd"), {3, 2, 2}, ramp(12, 12.0f * j));
  const std::string name = dir.path("dwi.nrrd");

  std::uint32_t voxels = 0;
  const auto output = capture([&] { voxels = getSizeFrom4DITKImage(sizes, name.c_str()); });

  EXPECT_EQ(voxels, 12u);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{3, 2, 2, 3}));
  // The line about the series, with its first and last file, stands between the name and the
  // sizes, so sizeLines cannot build this text.
  EXPECT_EQ(output.out, "Now we retrieve size information from " + name +
                          "\n"
                          "itkFlt: numbered series of 3 files, " +
                          dir.path("dwi000.nrrd") + " to " + dir.path("dwi002.nrrd") +
                          "\n"
                          "image size[3, 2, 2, 3]\n"
                          "size: 3\n"
                          "size: 2\n"
                          "size: 2\n"
                          "itkFlt: size[3] = 3\n");

  capture([&] { dump(dump4DITKImageToFlt, sizes, name); });
  ASSERT_EQ(volumes.size(), 3u);
  for (std::uint32_t j = 0; j < 3; ++j)
    EXPECT_EQ(buffer(j, 12), ramp(12, 12.0f * j)) << j;
  // The 3D functions read files only.
  testing::internal::CaptureStdout();
  // The name matches no file on disk, and the 3D function does not look for a numbered series, so
  // ITK's exception comes through.
  EXPECT_THROW(getSizeFrom3DITKImage(sizes, name.c_str()), itk::ExceptionObject);
  testing::internal::GetCapturedStdout();
}

// The tool's size function: the 3D lines and sizes for one volume, as they
// have always been, the 4D ones for anything more.
TEST_F(BridgeRead, ChoosesThreeOrFourSizesAsTheDataNeed)
{
  support::writeImage(dir.path("plane.nrrd"), {4, 3}, ramp(12));
  support::writeImage(dir.path("volume.nii"), {4, 3, 2}, ramp(24));
  support::writeImage(dir.path("one.nrrd"), {4, 3, 2, 1}, ramp(24));
  support::writeImage(dir.path("three.mha"), {4, 3, 2, 3}, ramp(72));
  support::writeFile(dir.path("channels.mha"), support::metaImageFile("MET_FLOAT", {4, 3, 2}, 2,
                                                                      support::littleEndianBytes(ramp(48))));
  support::writeImage(dir.path("alone000.nrrd"), {4, 3, 2}, ramp(24));
  struct Case
  {
    const char *name;
    std::vector<std::uint32_t> sizes;
    std::string lines; // after the first line, which names the file
  };
  // A fourth axis of length 1 in a file (one.nrrd) is dropped and gives three sizes, whereas a
  // numbered series keeps four even when it has a single file (alone.nrrd). Components count as
  // samples, so channels.mha needs four sizes although it has three axes.
  const Case cases[] = {
    {"plane.nrrd", {4, 3, 1}, "image size[4, 3, 1]\nsize: 4\nsize: 3\nsize: 1\n"},
    {"volume.nii", {4, 3, 2}, "image size[4, 3, 2]\nsize: 4\nsize: 3\nsize: 2\n"},
    {"one.nrrd", {4, 3, 2}, "image size[4, 3, 2]\nsize: 4\nsize: 3\nsize: 2\n"},
    {"three.mha", {4, 3, 2, 3}, "image size[4, 3, 2, 3]\nsize: 4\nsize: 3\nsize: 2\nitkFlt: size[3] = 3\n"},
    {"channels.mha", {4, 3, 2, 2}, "image size[4, 3, 2, 2]\nsize: 4\nsize: 3\nsize: 2\nitkFlt: size[3] = 2\n"},
    {"alone.nrrd", {4, 3, 2, 1},
     "itkFlt: numbered series of 1 file, " + dir.path("alone000.nrrd") + " to " + dir.path("alone000.nrrd") +
       "\nimage size[4, 3, 2, 1]\nsize: 4\nsize: 3\nsize: 2\nitkFlt: size[3] = 1\n"},
  };
  for (const Case &c : cases)
  {
    const std::string name = dir.path(c.name);
    sizes.clear();
    std::uint32_t voxels = 0;
    const auto output = capture([&] { voxels = bridge::getSizeFromITKImage(sizes, name.c_str()); });
    // The return value is the voxel count of one volume in both forms: 24 for three.mha, whatever
    // its three samples.
    EXPECT_EQ(voxels, c.sizes[0] * c.sizes[1] * c.sizes[2]) << c.name;
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(output.out, "Now we retrieve size information from " + name + "\n" + c.lines) << c.name;
    EXPECT_EQ(output.err, "") << c.name;
  }
}
