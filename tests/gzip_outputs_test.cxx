// What volume-export compresses itself and writes a sample at a time: gzip
// files of several members that every reader takes value for value, the
// same for any number of threads at every level; files that hold, once
// inflated, the very bytes that ITK's own writers write for the whole
// image; 4D images written whole by a process whose address space is
// smaller than the series.

#include "support.h"
#include "tool_fixture.h"

#include "bridge/imageGeometry.h"
#include "iomodules/imageIOModules.h"
#include "bridge/itkFltData.h"
#include "bridge/seriesNrrdHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <zlib.h>

using support::fltFile;
using support::run;
using support::runExport;

namespace
{
const std::string python = FLT_TEST_PYTHON_PATH;
const std::string nibabelValues = NIBABEL_VALUES_PATH;

// A series that compresses as diffusion data do: integer values in a ball
// of smooth contrast, zeros around it, noise.
std::vector<float> dwiLike(const std::vector<std::uint32_t> &sizes, std::uint32_t seed)
{
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  const std::uint32_t samples = sizes.size() == 4 ? sizes[3] : 1;
  std::vector<float> values;
  for (std::uint32_t t = 0; t < samples; ++t)
    for (std::uint32_t z = 0; z < sizes[2]; ++z)
      for (std::uint32_t y = 0; y < sizes[1]; ++y)
        for (std::uint32_t x = 0; x < sizes[0]; ++x)
        {
          const double dx = 2.0 * x / sizes[0] - 1, dy = 2.0 * y / sizes[1] - 1, dz = 2.0 * z / sizes[2] - 1;
          const bool inside = dx * dx + dy * dy + dz * dz < 0.9;
          const double signal = (1500 + 500 * std::sin(6 * dx) * std::cos(5 * dy)) / (1 + t);
          values.push_back(inside ? std::max(0.0f, std::round(static_cast<float>(signal) + noise(random))) : 0.0f);
        }
  return values;
}

// The bytes that zlib's gzread gives for the file, member after member.
std::string gzread(const std::string &path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  if (!file)
    return "";
  std::string bytes;
  char piece[65536];
  int got;
  while ((got = gzread(file, piece, sizeof piece)) > 0)
    bytes.append(piece, static_cast<std::size_t>(got));
  EXPECT_EQ(got, 0) << path;
  EXPECT_EQ(gzclose(file), Z_OK) << path;
  return bytes;
}

// The bytes of a file, inflated when its name ends in ".gz".
std::string contentOf(const std::string &path)
{
  const bool compressed = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  return compressed ? gzread(path) : support::readFile(path);
}

// The files of an image of the name: the name, and the other half of a
// pair or the data file of a detached header.
std::vector<std::string> filesOf(const std::string &name)
{
  static const char *const companions[][2] = {{".hdr", ".img"},       {".img", ".hdr"}, {".hdr.gz", ".img.gz"},
                                              {".img.gz", ".hdr.gz"}, {".mhd", ".raw"}, {".nhdr", ".raw"}};
  std::vector<std::string> files{name};
  for (const auto &companion : companions)
  {
    const std::string suffix = companion[0];
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    {
      files.push_back(name.substr(0, name.size() - suffix.size()) + companion[1]);
      break;
    }
  }
  return files;
}

class GzipOutputs : public support::ToolTest
{
protected:
  support::RunResult exportWith(std::vector<std::string> arguments, const support::Limits &limits = {})
  {
    arguments.insert(arguments.begin(), "-q");
    return runExport(arguments, limits);
  }

  const std::string input = dir.path("in.flt");
};

class GzipLevels : public GzipOutputs, public testing::WithParamInterface<int>
{
};
} // namespace

// Members of 1 MiB: the series in one 4D file makes two, compressed on
// one thread or on several; the files of its samples are compressed side
// by side.
TEST_P(GzipLevels, GiveTheSameFilesOnOneThreadAndOnSeveral)
{
  const std::string level = std::to_string(GetParam());
  const std::vector<std::uint32_t> sizes{64, 64, 16, 4};
  support::writeFile(input, fltFile(sizes, dwiLike(sizes, 1), true));
  std::vector<std::string> reference;
  for (const std::string threads : {"1", "3"})
  {
    support::TempDir out;
    for (const bool fourD : {true, false})
    {
      std::vector<std::string> arguments{"--gzip-level", level, "--threads", threads, input,
                                         out.path(fourD ? "dwi4d.nii.gz" : "dwi.nii.gz")};
      if (fourD)
        arguments.insert(arguments.begin(), "--4d");
      const auto result = exportWith(arguments);
      ASSERT_EQ(result.status, 1) << result.err;
    }
    std::vector<std::string> files;
    for (const std::string &name : support::listFolder(out.path()))
      files.push_back(support::readFile(out.path(name)));
    ASSERT_EQ(files.size(), 5u);
    if (reference.empty())
      reference = files;
    else
      EXPECT_TRUE(files == reference) << "level " << level << ", 3 threads";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, GzipLevels, testing::Range(1, 13));

namespace
{
struct ImageKind
{
  const char *name;
  const char *suffix;
  bool fourD;
};

class WholeImageFiles : public GzipOutputs, public testing::WithParamInterface<ImageKind>
{
};
} // namespace

// Written a sample at a time, or compressed here, an image is what ITK's
// writer writes for the whole image in one go, file for file and, for gzip
// files, inflated byte for byte, in a geometry of turned axes, scaled and
// moved (only turned in 4D, where the fourth axis keeps spacing 1 and
// origin 0).
TEST_P(WholeImageFiles, AreTheFilesThatITKWritesForTheWholeImage)
{
  const ImageKind &c = GetParam();
  std::vector<std::uint32_t> sizes{13, 11, 7};
  if (c.fourD)
    sizes.push_back(5);
  const std::vector<float> values = dwiLike(sizes, 3);
  support::writeFile(input, fltFile(sizes, values, true));
  const support::Geometry geometry{c.fourD ? 1.0 : 1.5, c.fourD ? 0.0 : -4.25, true};
  support::writeImage(dir.path("reference.nrrd"), {sizes[0], sizes[1], sizes[2]},
                      std::vector<float>(sizes[0] * sizes[1] * sizes[2]), geometry);
  support::TempDir ours, itk;
  const std::string name = std::string("dwi") + c.suffix;
  std::vector<std::string> arguments{"--like", dir.path("reference.nrrd"), input, ours.path(name)};
  if (c.fourD)
    arguments.insert(arguments.begin(), "--4d");

  const auto result = exportWith(arguments);

  ASSERT_EQ(result.status, 1) << result.err;
  support::writeImage(itk.path(name), std::vector<std::uint64_t>(sizes.begin(), sizes.end()), values, geometry);
  // A 4D NRRD file gets the header of a series (seriesNrrdHeader.h) in
  // place of ITK's, whichever way its samples were written.
  if (c.fourD && iomodules::imageFormatOf(name.c_str()) == "Nrrd")
  {
    std::array<std::uint64_t, 3> referenceSizes{};
    const bridge::ImageGeometry placement = bridge::readGeometryOf(dir.path("reference.nrrd").c_str(), referenceSizes);
    bridge::giveSeriesNrrdHeader(itk.path(name), name, placement, {});
  }
  EXPECT_EQ(support::listFolder(ours.path()), support::listFolder(itk.path()));
  for (const std::string &file : filesOf(name))
    EXPECT_TRUE(contentOf(ours.path(file)) == contentOf(itk.path(file))) << file;
}

INSTANTIATE_TEST_SUITE_P(
  SampleBySampleAndCompressed, WholeImageFiles,
  testing::Values(ImageKind{"nii4D", ".nii", true}, ImageKind{"niiGz4D", ".nii.gz", true},
                  ImageKind{"hdr4D", ".hdr", true}, ImageKind{"hdrGz4D", ".hdr.gz", true},
                  ImageKind{"imgGz4D", ".img.gz", true}, ImageKind{"nrrd4D", ".nrrd", true},
                  ImageKind{"nhdr4D", ".nhdr", true}, ImageKind{"mha4D", ".mha", true},
                  ImageKind{"mhd4D", ".mhd", true}, ImageKind{"gipl4D", ".gipl", true},
                  ImageKind{"giplGz4D", ".gipl.gz", true}, ImageKind{"niiGz", ".nii.gz", false},
                  ImageKind{"hdrGz", ".hdr.gz", false}, ImageKind{"imgGz", ".img.gz", false},
                  ImageKind{"giplGz", ".gipl.gz", false}),
  [](const testing::TestParamInfo<ImageKind> &info) { return std::string(info.param.name); });

// Every gzip file is read back by zlib's gzread, gzip, ITK, nibabel and
// MRtrix3, value for value: a 4D file of several members, and the files of
// the samples.
TEST_F(GzipOutputs, EveryReaderReadsTheValues)
{
  const std::vector<std::uint32_t> sizes{64, 64, 40, 3};
  const std::vector<float> values = dwiLike(sizes, 4);
  support::writeFile(input, fltFile(sizes, values, true));
  ASSERT_EQ(exportWith({"--4d", input, dir.path("dwi4d.nii.gz")}).status, 1);
  ASSERT_EQ(exportWith({input, dir.path("dwi.nii.gz")}).status, 1);
  const std::size_t volume = 64 * 64 * 40;
  const std::vector<std::pair<std::string, std::vector<float>>> files{
    {dir.path("dwi4d.nii.gz"), values},
    {dir.path("dwi000.nii.gz"), std::vector<float>(values.begin(), values.begin() + volume)},
    {dir.path("dwi002.nii.gz"), std::vector<float>(values.begin() + 2 * volume, values.end())}};

  std::vector<std::string> nibabelArguments{python, nibabelValues, "values"};
  for (const auto &[file, expected] : files)
  {
    EXPECT_EQ(run("/bin/gzip", {"gzip", "-t", file}).status, 0) << file;
    const std::string inflated = gzread(file);
    ASSERT_GE(inflated.size(), 352 + 4 * expected.size()) << file;
    EXPECT_EQ(inflated.substr(352), support::littleEndianBytes(expected)) << file;
    EXPECT_EQ(support::readImage4D(file).values, expected) << file;
    nibabelArguments.insert(nibabelArguments.end(), {file, file + ".nibabel"});
  }
  const auto nibabel = run(python, nibabelArguments);
  ASSERT_EQ(nibabel.status, 0) << "needs /usr/bin/python3 with python3-nibabel: " << nibabel.err;
  for (const auto &[file, expected] : files)
    EXPECT_EQ(support::readFile(file + ".nibabel"), support::littleEndianBytes(expected)) << file;

  const auto sizesByMRtrix = run("/usr/bin/mrinfo", {"mrinfo", "-size", dir.path("dwi4d.nii.gz")});
  ASSERT_EQ(sizesByMRtrix.status, 0) << "needs mrtrix3: " << sizesByMRtrix.err;
  EXPECT_EQ(sizesByMRtrix.out, "64 64 40 3\n");
  for (const auto &[file, expected] : files)
  {
    // MRtrix3 turns images to its own axes as it reads them, unless told not to.
    const auto dump = run("/usr/bin/mrdump", {"mrdump", "-config", "RealignTransform", "0", file});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::istringstream words(dump.out);
    std::vector<float> read{std::istream_iterator<float>(words), std::istream_iterator<float>()};
    EXPECT_EQ(read, expected) << file;
  }
}

namespace
{
struct LargeSeriesCase
{
  const char *name;
  const char *suffix;
};

class LargeSeries : public GzipOutputs, public testing::WithParamInterface<LargeSeriesCase>
{
};

// Sample j holds j + (voxel % 7) in the bit patterns of the byte order:
// every sample tells itself apart, and compresses well.
std::vector<std::uint32_t> largeSeriesSample(std::uint32_t sample, std::uint32_t voxels, bool bigEndian)
{
  std::vector<std::uint32_t> bits(voxels);
  for (std::uint32_t i = 0; i < voxels; ++i)
  {
    const float value = static_cast<float>(sample + i % 7);
    std::memcpy(&bits[i], &value, 4);
    if (bigEndian == support::machineIsLittleEndian())
      bits[i] = __builtin_bswap32(bits[i]);
  }
  return bits;
}

std::vector<std::uint64_t> sizesInHeaderOf(const std::string &file)
{
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(file, itk::IOFileModeEnum::ReadMode);
  io->SetFileName(file);
  io->ReadImageInformation();
  std::vector<std::uint64_t> sizes;
  for (unsigned k = 0; k < io->GetNumberOfDimensions(); ++k)
    sizes.push_back(io->GetDimensions(k));
  // ITK reads the list axis of a series NRRD file as its pixels' values.
  if (io->GetNumberOfComponents() > 1)
    sizes.push_back(io->GetNumberOfComponents());
  return sizes;
}
} // namespace

// A 4D export holds a sample at a time, so a series larger than the
// address space that the process may use is written whole: the header
// tells its sizes, and its last bytes, inflated for a gzip file, are the
// samples in the file's byte order (the machine's).
TEST_P(LargeSeries, IsWrittenWholeWithinLessAddressSpaceThanItsSize)
{
  const std::uint32_t volume = 64 * 64 * 64, samples = 130; // 136 MB
  const support::Limits limits{0, 120ul << 20, 60};
  {
    std::FILE *flt = std::fopen(input.c_str(), "wb");
    ASSERT_NE(flt, nullptr);
    const std::string header = fltFile({64, 64, 64, samples}, {}, true);
    std::fwrite(header.data(), 1, header.size(), flt);
    for (std::uint32_t t = 0; t < samples; ++t)
      std::fwrite(largeSeriesSample(t, volume, true).data(), 4, volume, flt);
    ASSERT_EQ(std::fclose(flt), 0);
  }
  const std::string output = dir.path(std::string("dwi") + GetParam().suffix);

  const auto result = exportWith({"--4d", input, output}, limits);

  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(sizesInHeaderOf(output), (std::vector<std::uint64_t>{64, 64, 64, samples}));
  // gzread reads a file that is not compressed as it is.
  const std::string content = gzread(output);
  const std::size_t sampleBytes = 4 * std::size_t{volume};
  ASSERT_GE(content.size(), sampleBytes * samples);
  const char *data = content.data() + content.size() - sampleBytes * samples;
  for (std::uint32_t t = 0; t < samples; ++t)
    ASSERT_EQ(std::memcmp(data + t * sampleBytes, largeSeriesSample(t, volume, false).data(), sampleBytes), 0)
      << "sample " << t;
}

INSTANTIATE_TEST_SUITE_P(
  SampleBySample, LargeSeries,
  testing::Values(LargeSeriesCase{"nii", ".nii"}, LargeSeriesCase{"nrrd", ".nrrd"}, LargeSeriesCase{"mha", ".mha"},
                  LargeSeriesCase{"niiGz", ".nii.gz"}),
  [](const testing::TestParamInfo<LargeSeriesCase> &info) { return std::string(info.param.name); });
