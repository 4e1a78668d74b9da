// volume-import on gzip-compressed NIfTI files: read in one pass, the check
// of what the file holds included, whoever compressed them; cut or corrupt
// ones refused with the message and the output of a check that measures
// them, as before. And such a file as volume-export's --like reference,
// read for its header alone.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <zlib.h>

using support::fltFile;
using support::run;
using support::exportTool;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
// A series that compresses as diffusion data do: integers in a ball,
// zeros around it.
std::vector<float> dwiLike(std::size_t count, std::uint32_t seed)
{
  std::mt19937 random(seed);
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = (i / 64) % 3 == 0 ? 0.0f : static_cast<float>(1000 + random() % 200);
  return values;
}

// One gzip member of the bytes, as gzip and nibabel write them.
std::string gzippedWhole(const std::string &bytes)
{
  return support::deflated(bytes, 6, 16 + 15);
}

// What a file's gzip members inflate to, one after another, before their
// end or their first error, counted with zlib's inflate alone; and whether
// they end whole, every trailer's CRC-32 and length right.
struct Inflated
{
  std::uint64_t bytes = 0;
  bool whole = false;
};

Inflated inflatedMembers(const std::string &path)
{
  std::string bytes = support::readFile(path);
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<unsigned char *>(bytes.data());
  stream.avail_in = static_cast<unsigned>(bytes.size());
  Inflated inflated;
  std::string piece(65536, '\0');
  for (int status = Z_OK; status == Z_OK;)
  {
    stream.next_out = reinterpret_cast<unsigned char *>(piece.data());
    stream.avail_out = static_cast<unsigned>(piece.size());
    status = inflate(&stream, Z_NO_FLUSH);
    inflated.bytes += piece.size() - stream.avail_out;
    inflated.whole = status == Z_STREAM_END && stream.avail_in == 0;
    if (status == Z_STREAM_END && stream.avail_in > 0)
      status = inflateReset(&stream);
  }
  inflateEnd(&stream);
  return inflated;
}

// The bytes that a run read from the file: every read and pread of a
// descriptor open on it, as strace saw them. Each thread is traced into a
// file of its own (-ff): in one trace, a read that another thread's call
// interrupts is split over two lines, which would hide its byte count.
std::uint64_t bytesReadFrom(const std::string &file, const std::vector<std::string> &command,
                            const support::TempDir &scratch)
{
  const std::filesystem::path traces = scratch.path("traces");
  std::filesystem::create_directory(traces);
  EXPECT_EQ(support::runUnderStrace({"-ff", "-y", "-e", "trace=read,pread64", "-e", "signal=none", "-o",
                                     (traces / "trace").string()},
                                    command)
              .status,
            1);
  const std::string quotedFile = std::regex_replace(file, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
  const std::regex read("(pread64|read)\\(\\d+<" + quotedFile + ">.* = (\\d+)$");
  std::uint64_t bytes = 0;
  std::smatch match;
  for (const auto &threadTrace : std::filesystem::directory_iterator(traces))
  {
    std::ifstream trace(threadTrace.path());
    for (std::string line; std::getline(trace, line);)
      if (std::regex_search(line, match, read))
        bytes += std::stoull(match[2].str());
  }
  std::filesystem::remove_all(traces);
  return bytes;
}

class NiftiGzipInputs : public support::ToolTest
{
protected:
  // A 64 x 64 x 32 x 6 series (3 MiB of floats) exported as one .nii.gz
  // file of several members, and the same file as one member.
  void SetUp() override
  {
    support::writeFile(flt, fltFile({64, 64, 32, 6}, dwiLike(64 * 64 * 32 * 6, 5), true));
    ASSERT_EQ(runExport({"-q", "--4d", flt, members}).status, 1);
    support::writeFile(oneMember, gzippedWhole(gzread(members)));
  }

  static std::string gzread(const std::string &path)
  {
    gzFile file = gzopen(path.c_str(), "rb");
    std::string bytes;
    char piece[65536];
    for (int got; (got = ::gzread(file, piece, sizeof piece)) > 0;)
      bytes.append(piece, static_cast<std::size_t>(got));
    gzclose(file);
    return bytes;
  }

  const std::string flt = dir.path("dwi.flt");
  const std::string members = dir.path("members.nii.gz");
  const std::string oneMember = dir.path("one.nii.gz");
  const std::string output = dir.path("out.flt");
};
} // namespace

// Once for the check and the voxels together: a few header reads beside
// the file's own bytes, where checking it and reading it took three
// passes. The values are those of the series.
TEST_F(NiftiGzipInputs, AreReadInOnePass)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  for (const std::string &input : {members, oneMember})
  {
    const std::uint64_t fileBytes = support::readFile(input).size();

    const std::uint64_t read = bytesReadFrom(input, {importTool, "-q", input, output}, dir);

    EXPECT_GE(read, fileBytes) << input;
    EXPECT_LE(read, fileBytes + (256u << 10)) << input;
    EXPECT_TRUE(support::readFile(output) == support::readFile(flt)) << input;
  }
}

// A file cut short or corrupt in its data is refused as it is read, in
// the one pass that inflates it (after the reports of the read, before
// the FLT file's), with the message that names the bytes that it inflates
// to before the damage, or that says it does not hold together where it
// inflates to all that its header asks for: a turned byte of a member's
// CRC-32 or length, or of data that inflate all the same, or the last
// byte missing. No FLT file is written.
TEST_F(NiftiGzipInputs, CutOrCorruptFilesAreRefusedWithWhatTheyHold)
{
  const std::string ours = support::readFile(members);
  const std::string whole = support::readFile(oneMember);
  // Each member records its length at bytes 16 to 19 (gzipMembers.h).
  std::size_t firstMemberLength = 0;
  for (int k = 3; k >= 0; --k)
    firstMemberLength = firstMemberLength << 8 | static_cast<unsigned char>(ours[16 + k]);
  const auto turned = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x5a;
    return bytes;
  };
  const std::pair<const char *, std::string> cases[] = {
    {"oursCut", ours.substr(0, ours.size() * 2 / 3)},
    {"oursCutBetweenMembers", ours.substr(0, firstMemberLength)},
    {"oursCorrupt", turned(ours, ours.size() * 2 / 3)},
    {"oursLastChecksumTurned", turned(ours, ours.size() - 6)},
    {"oursLastByteMissing", ours.substr(0, ours.size() - 1)},
    {"oneMemberCut", whole.substr(0, whole.size() / 2)},
    {"oneMemberCorrupt", turned(whole, whole.size() * 2 / 3)},
    {"oneMemberChecksumTurned", turned(whole, whole.size() - 8)},
    {"oneMemberLengthTurned", turned(whole, whole.size() - 3)},
    {"oneMemberLastByteMissing", whole.substr(0, whole.size() - 1)}};
  const std::uint64_t needed = 352 + 4ull * 64 * 64 * 32 * 6;
  for (const auto &[name, bytes] : cases)
  {
    const std::string input = dir.path(std::string(name) + ".nii.gz");
    support::writeFile(input, bytes);
    const Inflated held = inflatedMembers(input);
    ASSERT_TRUE(held.bytes < needed || !held.whole) << name;

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 255) << name;
    EXPECT_EQ(result.out, "Now we retrieve size information from " + input +
                            "\nimage size[64, 64, 32, 6]\nsize: 64\nsize: 64\nsize: 32\nitkFlt: size[3] = 6\n"
                            "Now we read data from " + input +
                            "\nnvolume = 131072\nnsamples = 6\nMemory allocated for the data buffer. \n"
                            "m_nVolume: [1 64 4096 131072 786432 ]\nm_nElemsTotal 786432\nm_nSampTotal 6\n")
      << name;
    const std::string complaint =
      held.bytes < needed ? "is too short: its header asks for " + std::to_string(needed) +
                              " bytes, but the file holds " + std::to_string(held.bytes) + " bytes once inflated.\n"
                          : "cannot be read: its gzip data break off or are damaged, though they inflate to the " +
                              std::to_string(needed) + " bytes that its header asks for.\n";
    EXPECT_EQ(result.err, "The image file " + input + " " + complaint) << name;
    EXPECT_FALSE(support::fileExists(output)) << name;
  }
}

// A reference of --like is read for its header alone, however large, when
// views or images are written: a few reads of its first bytes, where the
// whole file was inflated to count its voxels.
TEST_F(NiftiGzipInputs, AreReadForTheirHeaderAloneAsReferences)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  const std::uint64_t headerReads = 128u << 10;
  for (const std::string &reference : {members, oneMember})
  {
    ASSERT_GT(support::readFile(reference).size(), 4 * headerReads) << reference;
    const std::vector<std::vector<std::string>> runs{
      {exportTool, "-q", "--header-only", "--4d", "--like", reference, flt, dir.path("view.nhdr")},
      {exportTool, "-q", "--4d", "--like", reference, flt, dir.path("placed.nii")}};
    for (const std::vector<std::string> &command : runs)
    {
      EXPECT_LE(bytesReadFrom(reference, command, dir), headerReads) << reference << " " << command.back();
      EXPECT_TRUE(support::fileExists(command.back())) << command.back();
    }
  }
}
