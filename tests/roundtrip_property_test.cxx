// Property: any FLT data set, whatever its sizes (1s included) and float
// bit patterns (NaN payloads, infinities, denormals, -0.0), comes back from
// every lossless image format bit for bit, in both byte orders.

#include "fltfile/FltFile.h"
#include "bridge/itkFltData.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using support::capture;

namespace
{
struct Format
{
  // Serves both as the extension of the image file and, with its dots turned into underscores, as
  // the name of the test.
  const char *suffix;
};

float floatFromBits(std::uint32_t bits)
{
  float value;
  // Copies the bits; a cast would convert the number, turning 0x7fc00001 into about 2.1e9 instead
  // of a NaN with a payload.
  std::memcpy(&value, &bits, 4);
  return value;
}

// Random bit patterns, with the special kinds of float mixed in often.
std::vector<float> randomValues(std::mt19937 &random, std::size_t count)
{
  const std::uint32_t specials[] = {0x7fc00000u, 0x7fc00001u, 0xffa12345u, 0x7f800001u, 0x7f800000u,
                                    0xff800000u, 0x00000001u, 0x807fffffu, 0x80000000u, 0x00000000u,
                                    0x7f7fffffu, 0xff7fffffu};
  std::vector<float> values(count);
  for (float &value : values)
  {
    const std::uint32_t bits = random();
    // One draw in four takes a special: bits 20 gives 20 / 4 % 12 = 5, the pattern 0xff800000,
    // minus infinity. Otherwise a second draw supplies the pattern.
    value = floatFromBits(bits % 4 == 0 ? specials[bits / 4 % std::size(specials)] : random());
  }
  return values;
}

std::vector<std::uint32_t> randomSizes(std::mt19937 &random)
{
  std::vector<std::uint32_t> sizes(3);
  // A third of the draws give 1 outright; the others spread over 1 to 9, so a volume has at most
  // 729 voxels.
  for (auto &size : sizes)
    size = random() % 3 == 0 ? 1 : 1 + random() % 9;
  return sizes;
}

class RoundTrip : public testing::TestWithParam<Format>
{
protected:
  support::TempDir dir;
};
} // namespace

TEST_P(RoundTrip, KeepsEveryBitPattern)
{
  const Format format = GetParam();
  // The fixed seed gives each format the same six data sets and makes a failure repeatable.
  std::mt19937 random(20261216);
  for (int trial = 0; trial < 6; ++trial)
  {
    const bool bigEndian = trial % 2 == 0;
    const std::vector<std::uint32_t> sizes = randomSizes(random);
    const std::vector<float> values = randomValues(random, std::size_t{sizes[0]} * sizes[1] * sizes[2]);
    const std::string original = support::fltFile(sizes, values, bigEndian);
    const std::string flt = dir.path("original.flt");
    const std::string image = dir.path(std::string("image.") + format.suffix);
    const std::string back = dir.path("back.flt");
    support::writeFile(flt, original);

    capture([&] {
      FltFile in(flt.c_str(), 0);
      dumpFltTo3DITKImage(in.getData(), in.getSize(), image.c_str());
      std::vector<std::uint32_t> readSizes;
      std::vector<float *> readVolumes;
      getSizeFrom3DITKImage(readSizes, image.c_str());
      dump3DITKImageToFlt(readVolumes, readSizes, image.c_str());
      FltFile out;
      out.WriteFile(back.c_str(), readVolumes, readSizes, bigEndian ? 'b' : 'l', false);
      // The import hands its buffers over to this code, and WriteFile reads them, so they are
      // freed only after it.
      for (float *buffer : readVolumes)
        delete[] buffer;
    });

    // Compares whole files as bytes: as a float, a NaN is unequal to itself, and this way the
    // header and byte order are checked along with the voxels.
    EXPECT_EQ(support::readFile(back), support::fltFile(sizes, values, bigEndian))
      << format.suffix << " sizes " << sizes[0] << "x" << sizes[1] << "x" << sizes[2]
      << (bigEndian ? " big" : " little") << "-endian";
  }
}

INSTANTIATE_TEST_SUITE_P(
  LosslessFormats, RoundTrip,
  testing::Values(Format{"nrrd"}, Format{"nhdr"}, Format{"mha"}, Format{"mhd"},
                  Format{"vtk"}, Format{"gipl"}, Format{"gipl.gz"}, Format{"h5"},
                  Format{"hdf5"}, Format{"mnc"}, Format{"mnc2"}, Format{"mrc"},
                  Format{"tif"}, Format{"tiff"}, Format{"spr"}, Format{"nii"},
                  Format{"nii.gz"}, Format{"hdr"}, Format{"img"},
                  Format{"img.gz"}, Format{"hdr.gz"}),
  [](const testing::TestParamInfo<Format> &info) {
    std::string name = info.param.suffix;
    // GoogleTest takes only letters, digits and underscores in these names, so nii.gz becomes
    // nii_gz.
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
  });
