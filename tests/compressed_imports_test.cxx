// volume-import on compressed inputs other than .nii.gz (gzip and bzip2
// NRRD data, attached or in a data file; a MetaImage file's zlib stream):
// inflated once as they are read, to the same FLT file as the same data
// stored raw; cut or damaged beyond the first bytes, refused as they are
// read with the message of the check of what the file holds, and no FLT
// file left.

#include "imagechecks/imageFileChecks.h"
#include "iomodules/imageIOModules.h"

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

using support::runImport;

namespace
{
// 64 x 64 x 16 x 4 values of 16 bits (512 KiB, far more than the first
// bytes looked at before the read) that compress as scans do.
const std::vector<std::uint64_t> sizes{64, 64, 16, 4};

std::string scanLikeShorts()
{
  std::mt19937 random(11);
  std::vector<std::int16_t> values(64 * 64 * 16 * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = (i / 64) % 3 == 0 ? 0 : static_cast<std::int16_t>(900 + random() % 80);
  return support::littleEndianBytes(values);
}

const std::string nrrdHeader = "NRRD0004\ntype: short\ndimension: 4\nsizes: 64 64 16 4\nendian: little\n";

struct CompressedInput
{
  const char *name;
  const char *input;    // the file given to volume-import
  const char *dataFile; // the file of the compressed data
  // The files of the input, its compressed data given.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string &)> files;
  std::function<std::string(const std::string &)> compress;
};

std::vector<CompressedInput> compressedInputs()
{
  const auto gzip = [](const std::string &bytes) { return support::deflated(bytes, 6, 16 + 15); };
  const auto zlib = [](const std::string &bytes) { return support::deflated(bytes, 6, 15); };
  const auto bzip2 = [](const std::string &bytes) { return support::bzipped(bytes); };
  return {
    {"gzipNrrd", "a.nrrd", "a.nrrd",
     [](const std::string &data) { return std::vector<std::pair<std::string, std::string>>{
                                     {"a.nrrd", nrrdHeader + "encoding: gzip\n\n" + data}}; },
     gzip},
    {"gzipNrrdDetached", "a.nhdr", "a.raw.gz",
     [](const std::string &data) { return std::vector<std::pair<std::string, std::string>>{
                                     {"a.nhdr", nrrdHeader + "encoding: gzip\ndata file: a.raw.gz\n"},
                                     {"a.raw.gz", data}}; },
     gzip},
    {"bzip2Nrrd", "a.nrrd", "a.nrrd",
     [](const std::string &data) { return std::vector<std::pair<std::string, std::string>>{
                                     {"a.nrrd", nrrdHeader + "encoding: bzip2\n\n" + data}}; },
     bzip2},
    {"compressedMha", "a.mha", "a.mha",
     [](const std::string &data) { return std::vector<std::pair<std::string, std::string>>{
                                     {"a.mha", "ObjectType = Image\nNDims = 4\nDimSize = 64 64 16 4\n"
                                               "ElementType = MET_SHORT\nElementByteOrderMSB = False\n"
                                               "CompressedData = True\nCompressedDataSize = " +
                                                 std::to_string(data.size()) + "\nElementDataFile = LOCAL\n" +
                                                 data}}; },
     zlib}};
}

// What the check of what a file holds says of it: empty when it holds
// every voxel.
std::string checkOf(const std::string &input)
{
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(input, itk::IOFileModeEnum::ReadMode);
  io->SetFileName(input);
  io->ReadImageInformation();
  return imagechecks::voxelsMissingFrom(io.GetPointer());
}

class CompressedImports : public support::ToolTest
{
protected:
  // Writes the input's files, its data compressed, into a folder of its
  // own; the input's path.
  std::string write(const CompressedInput &format, const std::string &folderName, const std::string &compressed)
  {
    const std::string folder = dir.path(folderName) + "/";
    std::filesystem::create_directory(folder);
    for (const auto &[name, bytes] : format.files(compressed))
      support::writeFile(folder + name, bytes);
    return folder + format.input;
  }

  const std::string data = scanLikeShorts();
  const std::string output = dir.path("out.flt");
};
} // namespace

// Each input becomes the FLT file that the same values stored raw become.
TEST_F(CompressedImports, BecomeTheFltFileOfTheRawData)
{
  const std::string raw = dir.path("raw.nrrd");
  support::writeFile(raw, support::nrrdFile("short", sizes, {"space", "space", "space", "list"}, data));
  ASSERT_EQ(runImport({"-q", raw, dir.path("raw.flt")}).status, 1);
  for (const CompressedInput &format : compressedInputs())
  {
    const std::string input = write(format, format.name, format.compress(data));

    const auto result = runImport({"-q", input, output});

    EXPECT_EQ(result.status, 1) << format.name << result.err;
    EXPECT_TRUE(support::readFile(output) == support::readFile(dir.path("raw.flt"))) << format.name;
  }
}

// Cut, or damaged beyond the first bytes (a byte of the data turned, the
// checksum at the end turned): refused with the check's own message, no
// FLT file left.
TEST_F(CompressedImports, CutOrDamagedAreRefusedWithTheChecksMessage)
{
  const auto turned = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x5a;
    return bytes;
  };
  for (const CompressedInput &format : compressedInputs())
  {
    const std::string whole = format.compress(data);
    const std::pair<const char *, std::string> cases[] = {{"Cut", whole.substr(0, whole.size() * 2 / 3)},
                                                          {"DataTurned", turned(whole, whole.size() * 2 / 3)},
                                                          {"ChecksumTurned", turned(whole, whole.size() - 6)}};
    for (const auto &[damage, bytes] : cases)
    {
      const std::string name = std::string(format.name) + damage;
      const std::string input = write(format, name, bytes);
      const std::string complaint = checkOf(input);
      ASSERT_FALSE(complaint.empty()) << name;

      const auto result = runImport({input, output});

      EXPECT_EQ(result.status, 255) << name;
      EXPECT_EQ(result.err, complaint + "\n") << name;
      EXPECT_FALSE(support::fileExists(output)) << name;
    }
  }
}
