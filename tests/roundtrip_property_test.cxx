// Property: any FLT data set, whatever its sizes (1s included) and float
// bit patterns (NaN payloads, infinities, denormals, -0.0), comes back from
// every lossless image format bit for bit, in both byte orders.

#include "FltFile.h"
#include "itkFltData.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using support::capture;

namespace
{
struct Format
{
  const char *suffix;
  // ITK's NIfTI reader replaces NaN and infinite values by 0.
  bool keepsNonFinite;
};

float floatFromBits(std::uint32_t bits)
{
  float value;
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
    value = floatFromBits(bits % 4 == 0 ? specials[bits / 4 % std::size(specials)] : random());
  }
  return values;
}

std::vector<std::uint32_t> randomSizes(std::mt19937 &random)
{
  std::vector<std::uint32_t> sizes(3);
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
      for (float *buffer : readVolumes)
        delete[] buffer;
    });

    std::vector<float> expected = values;
    if (!format.keepsNonFinite)
      std::replace_if(expected.begin(), expected.end(), [](float v) { return !std::isfinite(v); }, 0.0f);
    EXPECT_EQ(support::readFile(back), support::fltFile(sizes, expected, bigEndian))
      << format.suffix << " sizes " << sizes[0] << "x" << sizes[1] << "x" << sizes[2]
      << (bigEndian ? " big" : " little") << "-endian";
  }
}

INSTANTIATE_TEST_SUITE_P(
  LosslessFormats, RoundTrip,
  testing::Values(Format{"nrrd", true}, Format{"nhdr", true}, Format{"mha", true}, Format{"mhd", true},
                  Format{"vtk", true}, Format{"gipl", true}, Format{"gipl.gz", true}, Format{"h5", true},
                  Format{"hdf5", true}, Format{"mnc", true}, Format{"mnc2", true}, Format{"mrc", true},
                  Format{"tif", true}, Format{"tiff", true}, Format{"spr", true}, Format{"nii", false},
                  Format{"nii.gz", false}, Format{"hdr", false}, Format{"img", false},
                  Format{"img.gz", false}, Format{"hdr.gz", false}),
  [](const testing::TestParamInfo<Format> &info) {
    std::string name = info.param.suffix;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
  });
