// volume-import on images of more than one volume: further axes and the
// components of pixels that are not colours become the samples of a 4D FLT
// file, the components fastest; an image of one volume keeps the 3D file
// and report of old.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

using support::fltFile;
using support::littleEndianBytes;
using support::metaImageFile;
using support::niftiFile;
using support::nrrdFile;
using support::ramp;
using support::runImport;

namespace
{
// Interleaved pixel values in the FLT order: component c of the pixels of
// volume j makes sample c + components * j.
std::vector<float> asSamples(const std::vector<float> &interleaved, std::size_t voxels, std::size_t components)
{
  std::vector<float> samples(interleaved.size());
  for (std::size_t i = 0; i < interleaved.size(); ++i)
  {
    const std::size_t c = i % components;
    const std::size_t pixel = i / components;
    const std::size_t volume = pixel / voxels;
    samples[(volume * components + c) * voxels + pixel % voxels] = interleaved[i];
  }
  return samples;
}

// 16-bit values of both signs, repeating with a period that is no divisor
// of any size here, so that a value in the wrong place shows.
std::vector<std::int16_t> shortPattern(std::size_t n)
{
  std::vector<std::int16_t> values(n);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = static_cast<std::int16_t>(static_cast<int>(i % 1999) - 999);
  return values;
}

std::vector<float> asFloats(const std::vector<std::int16_t> &values)
{
  return std::vector<float>(values.begin(), values.end());
}

std::string floatBytes(const std::vector<float> &values)
{
  return littleEndianBytes(values);
}

std::vector<float> complexParts(std::size_t n)
{
  std::vector<float> pairs;
  for (std::size_t i = 0; i < n; ++i)
  {
    pairs.push_back(static_cast<float>(i));
    pairs.push_back(100.0f + static_cast<float>(i));
  }
  return pairs;
}

struct SampleCase
{
  std::string name; // file name, its suffix choosing the format
  std::string bytes;
  std::vector<std::uint32_t> fltSizes;
  std::vector<float> values; // in the FLT file's order
};

std::vector<SampleCase> sampleCases()
{
  const std::vector<float> list3 = ramp(24 * 3);
  const std::vector<float> list33 = ramp(24 * 33, -400.0f);
  const std::vector<std::int16_t> slabs = shortPattern(70 * 60 * 50 * 3 * 2);
  const std::vector<std::int16_t> vectors = shortPattern(70 * 60 * 50 * 3);
  return {
    {"series.nii", niftiFile({4, 3, 2, 3}, 16, 32, floatBytes(ramp(72, -9.5f))), {4, 3, 2, 3}, ramp(72, -9.5f)},
    {"series.nrrd", nrrdFile("float", {4, 3, 2, 3}, {"space", "space", "space", "time"}, floatBytes(ramp(72))),
     {4, 3, 2, 3}, ramp(72)},
    {"series.mha", metaImageFile("MET_FLOAT", {4, 3, 2, 3}, 1, floatBytes(ramp(72, 0.25f))), {4, 3, 2, 3},
     ramp(72, 0.25f)},
    {"plane-series.nrrd", nrrdFile("float", {3, 2, 1, 4}, {"space", "space", "space", "time"}, floatBytes(ramp(24))),
     {3, 2, 1, 4}, ramp(24)},
    // A fourth size of 0: no sample, and no volume to read.
    {"empty.mha", metaImageFile("MET_FLOAT", {2, 2, 2, 0}, 1, ""), {2, 2, 2, 0}, {}},
    // The fifth axis counts after the fourth: 7 * 3 samples.
    {"five.nii", niftiFile({23, 17, 11, 7, 3}, 16, 32, floatBytes(ramp(23 * 17 * 11 * 21))), {23, 17, 11, 21},
     ramp(23 * 17 * 11 * 21)},
    // complex64: the real parts, then the imaginary ones.
    {"complex.nii", niftiFile({4, 3, 2}, 32, 64, floatBytes(complexParts(24))), {4, 3, 2, 2},
     asSamples(complexParts(24), 24, 2)},
    {"gradients-first.nrrd", nrrdFile("float", {3, 4, 3, 2}, {"list", "space", "space", "space"}, floatBytes(list3)),
     {4, 3, 2, 3}, asSamples(list3, 24, 3)},
    {"gradients-last.nrrd", nrrdFile("float", {4, 3, 2, 3}, {"space", "space", "space", "list"}, floatBytes(list3)),
     {4, 3, 2, 3}, list3},
    {"dwi-first.nrrd", nrrdFile("float", {33, 4, 3, 2}, {"list", "space", "space", "space"}, floatBytes(list33)),
     {4, 3, 2, 33}, asSamples(list33, 24, 33)},
    {"dwi-last.nrrd", nrrdFile("float", {4, 3, 2, 33}, {"space", "space", "space", "list"}, floatBytes(list33)),
     {4, 3, 2, 33}, list33},
    {"channels.mha", metaImageFile("MET_FLOAT", {4, 3, 2}, 2, floatBytes(ramp(48))), {4, 3, 2, 2},
     asSamples(ramp(48), 24, 2)},
    // Components fastest, then the fourth axis: 2 * 3 samples.
    {"channels-series.mha", metaImageFile("MET_FLOAT", {4, 3, 2, 3}, 2, floatBytes(ramp(144))), {4, 3, 2, 6},
     asSamples(ramp(144), 24, 2)},
    // Large enough to be read in several slabs (MetaImage, read a part at a
    // time) or whole and rearranged in place (NRRD): 16-bit values of 3
    // components in 2 volumes.
    {"slabs.mha", metaImageFile("MET_SHORT", {70, 60, 50, 2}, 3, littleEndianBytes(slabs)), {70, 60, 50, 6},
     asSamples(asFloats(slabs), 70 * 60 * 50, 3)},
    // NIfTI keeps the components of a vector apart, each a volume of its
    // own (intent code 1007: vector).
    {"vectors.nii", niftiFile({70, 60, 50, 1, 3}, 4, 16, littleEndianBytes(vectors), 1007), {70, 60, 50, 3},
     asFloats(vectors)},
    {"in-place.nrrd",
     nrrdFile("short", {3, 70, 60, 50, 2}, {"list", "space", "space", "space", "time"}, littleEndianBytes(slabs)),
     {70, 60, 50, 6}, asSamples(asFloats(slabs), 70 * 60 * 50, 3)},
  };
}

class ImportSamples : public support::ToolTest
{
protected:
  const std::string output = dir.path("out.flt");
};
} // namespace

TEST_F(ImportSamples, GivesEverySampleOfFurtherAxesAndComponents)
{
  for (const SampleCase &c : sampleCases())
  {
    const std::string input = dir.path(c.name);
    support::writeFile(input, c.bytes);
    for (bool bigEndian : {true, false})
    {
      const auto result = runImport({input, output, bigEndian ? "b" : "l"});
      EXPECT_EQ(result.status, 1) << c.name << "\n" << result.err;
      EXPECT_EQ(result.err, "") << c.name;
      EXPECT_EQ(support::readFile(output), fltFile(c.fltSizes, c.values, bigEndian))
        << c.name << (bigEndian ? " big" : " little");
    }
  }
}

TEST_F(ImportSamples, ReportsA4DImageAsTheBridgesFourDFunctionsPrintIt)
{
  const std::string input = dir.path("series.nrrd");
  support::writeFile(input, nrrdFile("float", {2, 1, 1, 3}, {"space", "space", "space", "time"}, floatBytes(ramp(6))));

  const auto result = runImport({input, output});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  const std::string rule = "=====================================================\n";
  EXPECT_EQ(result.out, "Now we retrieve size information from " + input +
                          "\n"
                          "image size[2, 1, 1, 3]\n"
                          "size: 2\n"
                          "size: 1\n"
                          "size: 1\n"
                          "itkFlt: size[3] = 3\n"
                          "Now we read data from " +
                          input +
                          "\n"
                          "nvolume = 2\n"
                          "nsamples = 3\n"
                          "Memory allocated for the data buffer. \n"
                          "m_nVolume: [1 2 2 2 6 ]\n"
                          "m_nElemsTotal 6\n"
                          "m_nSampTotal 3\n" +
                          rule +
                          " Total number of dimensions : 4\n"
                          " Size in dim[0]: 2\n"
                          " Size in dim[1]: 1\n"
                          " Size in dim[2]: 1\n"
                          " Size in dim[3]: 3\n"
                          " Calculated total number of data elements is 6\n"
                          " Data type is 4\n"
                          " Total number of data elements is 6\n"
                          " # of samples is 3\n"
                          " Number in m_nVolume[0]: 1\n"
                          " Number in m_nVolume[1]: 2\n"
                          " Number in m_nVolume[2]: 2\n"
                          " Number in m_nVolume[3]: 2\n"
                          " Number in m_nVolume[4]: 6\n" +
                          rule +
                          "The signal at second voxel [1,0,0]:\n\n"
                          "The signal at position (1):\n\n"
                          "The signal at last voxel (1):\n\n");
  EXPECT_EQ(support::readFile(output), fltFile({2, 1, 1, 3}, ramp(6), true));
}

// A fourth size of 1 (and pixels of one component) is the 3D volume it has
// always been: the same file, the same report, byte for byte.
TEST_F(ImportSamples, GivesTheThreeDFileAndReportForAFourthSizeOfOne)
{
  const std::string voxels = floatBytes(ramp(24, 0.5f));
  const std::vector<std::pair<std::string, std::string>> images{
    {"one.nii", niftiFile({2, 3, 4, 1}, 16, 32, voxels)},
    {"one.nrrd", nrrdFile("float", {2, 3, 4, 1}, {"space", "space", "space", "time"}, voxels)},
    {"one.mha", metaImageFile("MET_FLOAT", {2, 3, 4, 1}, 1, voxels)},
    {"one-of-five.nii", niftiFile({2, 3, 4, 1, 1}, 16, 32, voxels)},
  };
  for (const auto &[name, bytes] : images)
  {
    const std::string input = dir.path(name);
    support::writeFile(input, bytes);

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_EQ(result.out, support::importReportOf2x3x4(input)) << name;
    EXPECT_EQ(support::readFile(output), fltFile({2, 3, 4}, ramp(24, 0.5f), true)) << name;
  }
}

// Only the data set as a whole must fit an FLT file; one beyond it is
// refused from its header, before memory is taken for its voxels.
TEST_F(ImportSamples, RefusesSamplesBeyondTheLimitsOfAnFLTFile)
{
  struct Case
  {
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> kinds;
    const char *printed;
  };
  const Case cases[] = {
    {{8, 1024, 1024, 512}, {"list", "space", "space", "space"}, "[1024, 1024, 512, 8]"},
    {{64, 64, 64, 1024, 4096}, {"space", "space", "space", "time", "list"}, "[64, 64, 64, 4194304]"},
  };
  for (const Case &c : cases)
  {
    const std::string input = dir.path("huge.nrrd");
    support::writeFile(input, nrrdFile("float", c.sizes, c.kinds, std::string(64, '\0')));

    for (bool posix : {false, true})
    {
      std::vector<std::string> arguments{input, output};
      if (posix)
        arguments.push_back("--posix-exit");
      const auto result = runImport(arguments);

      EXPECT_EQ(result.status, posix ? 1 : 255) << c.printed;
      EXPECT_EQ(result.out, "Now we retrieve size information from " + input + "\n");
      EXPECT_EQ(result.err, "The image " + input + " of size " + c.printed +
                              " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each "
                              "axis, fewer than 1073741824 voxels per volume, fewer than 4294967296 values "
                              "in all).\n");
      EXPECT_FALSE(support::fileExists(output));
    }
  }
}
