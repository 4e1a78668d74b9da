// volume-import reads NIfTI, Analyze, NRRD and MetaImage files and numbered
// series a sample at a time as it writes the FLT file: what it writes is
// byte for byte, and what it prints line for line, what reading the image
// whole through the bridge and writing it with FltFile::WriteFile gives,
// for both byte orders of the input and of the output, scaled and
// unscaled values, components, 3D and 4D images. A 4D image whose floats
// are more than the address space that the run may take is written whole
// and right.

#include "bridge/itkFltData.h"
#include "bridge/sampleStream.h"
#include "fltfile/FltFile.h"
#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using support::capture;
using support::littleEndianBytes;
using support::metaImageFile;
using support::niftiFile;
using support::niftiHeader;
using support::nrrdFile;
using support::readFile;
using support::runImport;
using support::writeFile;

namespace
{
// Reverses the bytes of each value of `size` bytes from `from` on.
std::string swapped(std::string bytes, std::size_t size, std::size_t from = 0)
{
  for (std::size_t i = from; i + size <= bytes.size(); i += size)
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(i + size));
  return bytes;
}

// The fields of a NIfTI-1 header by the bytes of their numbers: offset,
// bytes per number, count.
struct HeaderField
{
  std::size_t offset;
  std::size_t size;
  std::size_t count;
};
const HeaderField niftiNumberFields[] = {
  {0, 4, 1},   {32, 4, 1},  {36, 2, 1},  {40, 2, 8},   {56, 4, 3},   {68, 2, 4},  {76, 4, 8},
  {108, 4, 3}, {120, 2, 1}, {124, 4, 4}, {140, 4, 2},  {252, 2, 2},  {256, 4, 6}, {280, 4, 12}};

// A little-endian NIfTI file (header, then values of `size` bytes from
// `dataOffset` on) as a big-endian machine writes it.
std::string bigEndianNifti(std::string file, std::size_t size, std::size_t dataOffset)
{
  for (const HeaderField &field : niftiNumberFields)
    for (std::size_t k = 0; k < field.count; ++k)
    {
      auto at = file.begin() + static_cast<std::ptrdiff_t>(field.offset + k * field.size);
      std::reverse(at, at + static_cast<std::ptrdiff_t>(field.size));
    }
  return swapped(file, size, dataOffset);
}

// A scale (scl_slope, scl_inter) in a little-endian NIfTI header.
std::string withScale(std::string file, float slope, float intercept)
{
  std::memcpy(&file[112], &slope, 4);
  std::memcpy(&file[116], &intercept, 4);
  return file;
}

// Values of both signs, a few beyond float precision for 32-bit ones, and
// NaN, infinities and -0 for floating point ones, repeating with a period
// that divides no size here, so that a value in the wrong place shows.
template <typename Number>
std::vector<Number> pattern(std::size_t n)
{
  std::vector<Number> values(n);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = static_cast<Number>(static_cast<long long>(i % 1999) * 16777259 % 65521 - 30000);
  if constexpr (std::is_floating_point_v<Number>)
    for (std::size_t i = 0; i + 4 < n; i += 997)
    {
      values[i] = std::numeric_limits<Number>::quiet_NaN();
      values[i + 1] = std::numeric_limits<Number>::infinity();
      values[i + 2] = -std::numeric_limits<Number>::infinity();
      values[i + 3] = static_cast<Number>(-0.0);
      values[i + 4] = static_cast<Number>(i) / 7;
    }
  return values;
}

template <typename Number>
std::string patternBytes(std::size_t n)
{
  return littleEndianBytes(pattern<Number>(n));
}

struct ImageCase
{
  std::string name;  // of the input, which the tool is given
  std::vector<std::pair<std::string, std::string>> files; // names and bytes
  bool streams = true; // read a sample at a time
};

// A NRRD file of one file, or a detached header and its data, little- or
// big-endian.
std::string nrrdBigEndian(const std::string &file, std::size_t size)
{
  const std::size_t data = file.find("\n\n") + 2;
  return support::replaceAll(file.substr(0, data), "endian: little", "endian: big") + swapped(file.substr(data), size);
}

std::string metaImageBigEndian(const std::string &file, std::size_t size)
{
  const std::size_t data = file.find("LOCAL\n") + 6;
  return support::replaceAll(file.substr(0, data), "ByteOrderMSB = False", "ByteOrderMSB = True") +
         swapped(file.substr(data), size);
}

std::vector<ImageCase> imageCases()
{
  const std::size_t volume4D = 5 * 4 * 3 * 6;
  const std::size_t slabs = 70 * 60 * 50 * 3; // more than a slab of raw values
  const std::string floats4D = niftiFile({5, 4, 3, 6}, 16, 32, patternBytes<float>(volume4D));
  const std::string shorts = niftiFile({70, 60, 50, 3}, 4, 16, patternBytes<std::int16_t>(slabs));
  const std::string scaledShorts = withScale(shorts, 0.37f, -12.5f);
  const std::string pairHeader = niftiHeader({5, 4, 3, 6}, 512, 16, false);
  const std::string pairData = patternBytes<std::uint16_t>(volume4D);
  // Analyze 7.5: no magic; SPM's scale where NIfTI has scl_slope.
  const std::string analyzeHeader = pairHeader.substr(0, 344) + std::string(4, '\0');
  const std::string nrrdShorts = nrrdFile("short", {70, 60, 50, 3}, {"space", "space", "space", "list"},
                                          patternBytes<std::int16_t>(slabs));
  const std::string nrrdList = nrrdFile("float", {3, 5, 4, 3}, {"list", "space", "space", "space"},
                                        patternBytes<float>(5 * 4 * 3 * 3));
  const std::string nhdr = "NRRD0004\ntype: float\ndimension: 4\nsizes: 5 4 3 6\nendian: big\nencoding: raw\n"
                           "byte skip: 5\ndata file: detached.raw\n\n";
  const std::string metaFloats = metaImageFile("MET_FLOAT", {5, 4, 3, 6}, 1, patternBytes<float>(volume4D));
  const std::string metaChannels = metaImageFile("MET_FLOAT", {70, 60, 50}, 3, patternBytes<float>(70 * 60 * 50 * 3));
  const std::string mhd = "ObjectType = Image\nNDims = 4\nDimSize = 5 4 3 6\nBinaryData = True\n"
                          "BinaryDataByteOrderMSB = True\nElementType = MET_USHORT\nElementDataFile = detached.img\n";
  return {
    {"float.nii", {{"float.nii", floats4D}}},
    {"float-big.nii", {{"float-big.nii", bigEndianNifti(floats4D, 4, 352)}}},
    {"short.nii", {{"short.nii", shorts}}},
    {"scaled.nii", {{"scaled.nii", scaledShorts}}},
    {"scaled-big.nii", {{"scaled-big.nii", bigEndianNifti(scaledShorts, 2, 352)}}},
    {"bytes3d.nii", {{"bytes3d.nii", niftiFile({70, 60, 50}, 2, 8, patternBytes<std::uint8_t>(70 * 60 * 50))}}},
    {"double.nii", {{"double.nii", niftiFile({5, 4, 3, 6}, 64, 64, patternBytes<double>(volume4D))}}},
    {"int.nii", {{"int.nii", withScale(niftiFile({5, 4, 3, 6}, 8, 32, patternBytes<std::int32_t>(volume4D)), 3, 1)}}},
    {"complex.nii", {{"complex.nii", niftiFile({5, 4, 3}, 32, 64, patternBytes<float>(5 * 4 * 3 * 2))}}},
    {"scaled-complex.nii",
     {{"scaled-complex.nii", withScale(niftiFile({5, 4, 3, 2}, 32, 64, patternBytes<float>(5 * 4 * 3 * 4)), 2, 1)}}},
    {"rgb.nii", {{"rgb.nii", niftiFile({5, 4, 3}, 128, 24, patternBytes<std::uint8_t>(5 * 4 * 3 * 3))}}},
    {"vector.nii", {{"vector.nii", niftiFile({5, 4, 3, 1, 3}, 16, 32, patternBytes<float>(5 * 4 * 3 * 3), 1007)}}},
    // The fifth axis fastest among the samples: read whole.
    {"vectors.nii",
     {{"vectors.nii", niftiFile({5, 4, 3, 2, 3}, 16, 32, patternBytes<float>(5 * 4 * 3 * 6), 1007)}},
     false},
    {"pair.hdr", {{"pair.hdr", pairHeader}, {"pair.img", pairData}}},
    {"pair-big.hdr",
     {{"pair-big.hdr", bigEndianNifti(withScale(pairHeader, 0.5f, 3), 2, 348)},
      {"pair-big.img", swapped(pairData, 2)}}},
    {"analyze.hdr", {{"analyze.hdr", analyzeHeader}, {"analyze.img", pairData}}},
    {"spm-big.hdr",
     {{"spm-big.hdr", bigEndianNifti(withScale(analyzeHeader, 0.25f, 0), 2, 348)},
      {"spm-big.img", swapped(pairData, 2)}}},
    {"short.nrrd", {{"short.nrrd", nrrdShorts}}},
    {"short-big.nrrd", {{"short-big.nrrd", nrrdBigEndian(nrrdShorts, 2)}}},
    {"list.nrrd", {{"list.nrrd", nrrdList}}},
    // ITK moves a component axis to the front: one in the middle is read
    // whole, and so are colours whose components lie a volume apart.
    {"middle.nrrd",
     {{"middle.nrrd", nrrdFile("float", {5, 4, 3, 3}, {"space", "space", "list", "space"}, patternBytes<float>(180))}},
     false},
    {"colours.nrrd",
     {{"colours.nrrd", nrrdFile("uchar", {5, 4, 3, 3}, {"space", "space", "space", "RGB-color"},
                                patternBytes<std::uint8_t>(180))}},
     false},
    {"colours-first.nrrd",
     {{"colours-first.nrrd", nrrdFile("uchar", {3, 5, 4, 3}, {"RGB-color", "space", "space", "space"},
                                      patternBytes<std::uint8_t>(180))}}},
    {"detached.nhdr",
     {{"detached.nhdr", nhdr}, {"detached.raw", "skip!" + swapped(patternBytes<float>(volume4D), 4)}}},
    {"float.mha", {{"float.mha", metaFloats}}},
    {"float-big.mha", {{"float-big.mha", metaImageBigEndian(metaFloats, 4)}}},
    {"channels.mha", {{"channels.mha", metaChannels}}},
    {"detached.mhd", {{"detached.mhd", mhd}, {"detached.img", swapped(patternBytes<std::uint16_t>(volume4D), 2)}}},
  };
}

// What the whole read gives: the image read into one block by the bridge
// and written by FltFile::WriteFile, with what both print, as
// volume-import printed it before it read a sample at a time.
support::Output importedWhole(const std::string &input, const std::string &output, char byteOrder)
{
  return capture([&] {
    std::vector<std::uint32_t> sizes;
    bridge::VolumesInOneBlock volumes;
    ASSERT_TRUE(bridge::readITKImageToFlt(sizes, volumes, input.c_str()));
    FltFile flt;
    ASSERT_EQ(flt.WriteFile(output.c_str(), volumes.samples, sizes, byteOrder, false), 1);
    flt.PrintHeader();
    flt.CheckData();
  });
}

bool readSampleBySample(const std::string &input)
{
  std::vector<std::uint32_t> sizes;
  bridge::VolumesInOneBlock volumes;
  std::unique_ptr<bridge::SampleStream> stream;
  capture([&] { bridge::readITKImageToFlt(sizes, volumes, input.c_str(), {}, {}, &stream); });
  return stream != nullptr;
}

class StreamedImport : public support::ToolTest
{
};

TEST_F(StreamedImport, WritesWhatTheWholeReadWritesByteForByte)
{
  const std::vector<ImageCase> cases = imageCases();
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    const ImageCase &c = cases[i];
    for (const auto &[name, bytes] : c.files)
      writeFile(dir.path(name), bytes);
    const std::string input = dir.path(c.name);
    EXPECT_EQ(readSampleBySample(input), c.streams) << c.name;
    // The output's byte order by turns: both orders across the table.
    const char byteOrder = i % 2 == 0 ? 'b' : 'l';
    const std::string streamed = dir.path("streamed.flt");
    const std::string whole = dir.path("whole.flt");
    const auto result = runImport({input, streamed, std::string(1, byteOrder)});
    const support::Output printed = importedWhole(input, whole, byteOrder);
    ASSERT_EQ(result.status, 1) << c.name << ": " << result.err;
    // ITK's NIfTI reader warns of Analyze files on its own.
    EXPECT_EQ(result.err.find("volume-import:"), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, printed.out) << c.name;
    EXPECT_TRUE(readFile(streamed) == readFile(whole)) << c.name << ", written " << byteOrder;
  }
}

TEST_F(StreamedImport, ReadsANumberedSeriesFileByFile)
{
  const std::vector<std::uint64_t> sizes{70, 60, 50};
  for (int j = 0; j < 3; ++j)
    writeFile(dir.path("sample00" + std::to_string(j) + ".nrrd"),
              nrrdFile("short", sizes, {"space", "space", "space"}, patternBytes<std::int16_t>(70 * 60 * 50 + j)
                                                                       .substr(2 * j)));
  const std::string input = dir.path("sample.nrrd");
  EXPECT_TRUE(readSampleBySample(input));
  const auto result = runImport({input, dir.path("streamed.flt")});
  const support::Output printed = importedWhole(input, dir.path("whole.flt"), 'b');
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, printed.out);
  EXPECT_TRUE(readFile(dir.path("streamed.flt")) == readFile(dir.path("whole.flt")));
}

// A 4D image of 16-bit values whose floats (570 MB) take more than the
// 512 MiB of address space that the run is given: read whole, they could
// not be held; read a sample at a time, they are written whole and right.
// The image is a sparse file of zeros but one value per sample, none of
// whose bytes is a line break: no reader may take the file (286 MB) for a
// line of text.
TEST_F(StreamedImport, WritesASeriesLargerThanTheAddressSpaceOfTheRun)
{
  const std::uint64_t voxels = 128 * 128 * 64;
  const std::uint32_t samples = 136;
  const std::string input = dir.path("large.nii");
  writeFile(input, niftiHeader({128, 128, 64, static_cast<std::int16_t>(samples)}, 4, 16));
  ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(352 + 2 * voxels * samples)), 0);
  const int file = open(input.c_str(), O_WRONLY);
  for (std::uint32_t t = 0; t < samples; ++t)
  {
    const std::string value = littleEndianBytes(std::vector<std::int16_t>{static_cast<std::int16_t>(t % 200 + 14)});
    ASSERT_EQ(pwrite(file, value.data(), 2, static_cast<off_t>(352 + 2 * (t * voxels + t))), 2);
  }
  close(file);
  const std::string output = dir.path("large.flt");
  support::Limits limits;
  limits.addressSpace = 512ul << 20;
  const auto result = runImport({"-q", input, output, "l"}, limits);
  ASSERT_EQ(result.status, 1) << result.err;
  const std::uint64_t headerBytes = 4 * (4 + 3);
  ASSERT_EQ(std::filesystem::file_size(output), headerBytes + 4 * voxels * samples);
  const int written = open(output.c_str(), O_RDONLY);
  for (std::uint32_t t = 0; t < samples; ++t)
  {
    float values[2];
    ASSERT_EQ(pread(written, values, sizeof values, static_cast<off_t>(headerBytes + 4 * (t * voxels + t))),
              static_cast<ssize_t>(sizeof values));
    EXPECT_EQ(values[0], static_cast<float>(t % 200 + 14)) << "sample " << t;
    EXPECT_EQ(values[1], 0.0f) << "sample " << t;
  }
  close(written);
}
} // namespace
