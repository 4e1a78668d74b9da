// The byte sources that inflate compressed data as they are read (gzip
// members and zlib streams with ISA-L, bzip2 streams with libbz2): what
// gzip, zlib and bzip2 wrote comes back byte for byte in reads of any
// size; data cut short, damaged, or with a wrong checksum or length are
// refused where the check of an input finds them, with the bytes that the
// check counts before the damage, and so with the same message.

#include "bridge/inflatedData.h"
#include "compression/bzip2Source.h"
#include "compression/damagedData.h"
#include "compression/gzipSource.h"
#include "compression/gzipWriter.h"
#include "compression/readAhead.h"
#include "compression/zlibSource.h"
#include "descriptors/fileDescriptor.h"
#include "imagechecks/dataMeasures.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>

namespace
{
// Bytes that compress as scans do: 16-bit integers of a signal with
// noise, zeros around it.
std::string scanLikeBytes(std::size_t values, std::uint32_t seed)
{
  std::mt19937 random(seed);
  std::string bytes(2 * values, '\0');
  for (std::size_t i = 0; i < values; ++i)
  {
    const unsigned value = (i / 97) % 3 == 0 ? 0 : 1000 + random() % 60;
    bytes[2 * i] = static_cast<char>(value & 0xff);
    bytes[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return bytes;
}

std::string gzipped(const std::string &bytes)
{
  return support::deflated(bytes, 6, 16 + 15);
}

std::string zlibbed(const std::string &bytes)
{
  return support::deflated(bytes, 6, 15);
}

// Members of volume-export's gzip files, which record their lengths.
std::string gzipWritersMembers(const std::string &bytes, const support::TempDir &dir)
{
  const std::string file = dir.path("members.gz");
  {
    const descriptors::FileDescriptor out(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    compression::GzipWriter writer(out.get(), compression::GzipSettings{6, 2});
    writer.write(bytes.data(), bytes.size());
    writer.finish();
  }
  return support::readFile(file);
}

enum class Kind
{
  Gzip,
  Zlib,
  Bzip2
};

const char *nameOf(Kind kind)
{
  return kind == Kind::Gzip ? "gzip" : kind == Kind::Zlib ? "zlib" : "bzip2";
}

// A source of the kind over the file from 'offset' on.
struct OpenSource
{
  descriptors::FileDescriptor file;
  std::unique_ptr<compression::ByteSource> source;
};

OpenSource sourceOf(Kind kind, const std::string &path, std::uint64_t offset)
{
  OpenSource open{descriptors::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), nullptr};
  const int fd = open.file.get();
  if (kind == Kind::Gzip)
    open.source = std::make_unique<compression::GzipSource>(fd, offset);
  else if (kind == Kind::Zlib)
    open.source = std::make_unique<compression::ZlibSource>(fd, offset, UINT64_MAX);
  else
    open.source = std::make_unique<compression::Bzip2Source>(fd, offset);
  return open;
}

// Everything the source hands out, in reads of 'piece' bytes.
std::string readWhole(compression::ByteSource &source, std::size_t piece)
{
  std::string bytes;
  std::string buffer(piece, '\0');
  for (std::size_t got; (got = source.read(buffer.data(), piece)) > 0;)
  {
    EXPECT_LE(got, piece);
    bytes.append(buffer.data(), got);
  }
  return bytes;
}

// What the source tells of its data read to their end: the bytes, and
// whether it refused them.
imagechecks::InflatedBytes measuredBySource(Kind kind, const std::string &path, std::uint64_t offset,
                                            std::size_t piece)
{
  OpenSource open = sourceOf(kind, path, offset);
  imagechecks::InflatedBytes measured;
  try
  {
    measured.bytes = readWhole(*open.source, piece).size();
  }
  catch (const compression::DamagedData &damage)
  {
    measured.bytes = damage.inflatedBytes();
    measured.damaged = true;
    EXPECT_EQ(std::string(damage.what()), std::string("its ") + nameOf(kind) + " data break off or are damaged");
  }
  return measured;
}

// What the check of an input measures of the same data.
imagechecks::InflatedBytes measuredByCheck(Kind kind, const std::string &path, std::uint64_t offset)
{
  if (kind == Kind::Gzip)
    return imagechecks::gzipFileBytes(path, offset, UINT64_MAX);
  if (kind == Kind::Zlib)
    return imagechecks::zlibStreamBytes(path, offset, UINT64_MAX, UINT64_MAX);
  return imagechecks::bzip2FileBytes(path, offset, UINT64_MAX);
}

const std::size_t readSizes[] = {1, 7, 4093, 65536, 3u << 20};

class InflatingSources : public ::testing::Test
{
protected:
  support::TempDir dir;
  const std::string data = scanLikeBytes(150000, 3);
  const std::string header = "NRRD0004\ntype: short\nencoding: gzip\n\n";
};
} // namespace

// The message with which the import refuses the data, as the check words
// it; empty when they are taken whole.
std::string refusalOf(const imagechecks::StoredData &data, std::size_t piece)
{
  bridge::InflatedData inflated(data);
  try
  {
    readWhole(inflated, piece);
  }
  catch (const std::runtime_error &refusal)
  {
    return refusal.what();
  }
  return "";
}

// What each writer wrote comes back byte for byte, whatever the size of
// the reads: one gzip member (gzip, nibabel, ITK), the members of
// volume-export's files, members behind a header, a zlib stream (MetaImage)
// and a gzip stream in its place, one bzip2 stream and two.
TEST_F(InflatingSources, InflateWhatWasWrittenInReadsOfAnySize)
{
  const std::string half = data.substr(0, data.size() / 2);
  const std::string rest = data.substr(data.size() / 2);
  struct Row
  {
    const char *name;
    Kind kind;
    std::string file;
    std::uint64_t offset;
  };
  const Row rows[] = {{"oneMember", Kind::Gzip, gzipped(data), 0},
                      {"writersMembers", Kind::Gzip, gzipWritersMembers(data, dir), 0},
                      {"membersBehindHeader", Kind::Gzip, header + gzipped(half) + gzipped(rest), header.size()},
                      {"zlibStream", Kind::Zlib, zlibbed(data), 0},
                      {"gzipStreamAsZlib", Kind::Zlib, gzipped(data), 0},
                      {"bzip2Stream", Kind::Bzip2, support::bzipped(data), 0},
                      {"bzip2Streams", Kind::Bzip2, header + support::bzipped(half) + support::bzipped(rest), header.size()}};
  for (const Row &row : rows)
  {
    const std::string path = dir.path(row.name);
    support::writeFile(path, row.file);
    for (const std::size_t piece : readSizes)
    {
      OpenSource open = sourceOf(row.kind, path, row.offset);
      EXPECT_TRUE(readWhole(*open.source, piece) == data) << row.name << " in reads of " << piece;
      EXPECT_EQ(open.source->read(nullptr, 0), 0u);
    }
  }
}

// gzip data that begin as no member are handed out as they are, as zlib's
// gzread does; bytes behind the last member that begin none are no data.
TEST_F(InflatingSources, GzipHandsOutWhatGzreadDoes)
{
  support::writeFile(dir.path("plain"), header + data);
  support::writeFile(dir.path("trailed"), gzipped(data) + "trailing bytes");
  for (const std::size_t piece : readSizes)
  {
    OpenSource plain = sourceOf(Kind::Gzip, dir.path("plain"), header.size());
    EXPECT_TRUE(readWhole(*plain.source, piece) == data) << piece;
    OpenSource trailed = sourceOf(Kind::Gzip, dir.path("trailed"), 0);
    EXPECT_TRUE(readWhole(*trailed.source, piece) == data) << piece;
  }
}

// Data cut short, a byte of the data turned, a wrong CRC, Adler-32 or
// length, bytes behind the end that begin another member or stream and
// break off: each source reports what the check of an input measures,
// the bytes before the damage and whether the data hold together, so
// that the import refuses them with the same message. Sound data are
// measured alike too.
TEST_F(InflatingSources, TellWhatTheCheckTellsOfDamagedData)
{
  const std::string oneMember = gzipped(data);
  const std::string members = gzipWritersMembers(data, dir);
  const std::string zlib = zlibbed(data);
  const std::string bzip2 = support::bzipped(data);
  const auto turned = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x5a;
    return bytes;
  };
  struct Row
  {
    const char *name;
    Kind kind;
    std::string file;
  };
  const Row rows[] = {
    {"gzipWhole", Kind::Gzip, oneMember},
    {"gzipCut", Kind::Gzip, oneMember.substr(0, oneMember.size() * 2 / 3)},
    {"gzipLastByteMissing", Kind::Gzip, oneMember.substr(0, oneMember.size() - 1)},
    {"gzipHeaderOnly", Kind::Gzip, oneMember.substr(0, 5)},
    {"gzipDataTurned", Kind::Gzip, turned(oneMember, oneMember.size() / 2)},
    {"gzipCrcTurned", Kind::Gzip, turned(oneMember, oneMember.size() - 8)},
    {"gzipLengthTurned", Kind::Gzip, turned(oneMember, oneMember.size() - 3)},
    {"gzipBrokenMemberBehind", Kind::Gzip, oneMember + oneMember.substr(0, 40)},
    {"membersCut", Kind::Gzip, members.substr(0, members.size() * 2 / 3)},
    {"membersDataTurned", Kind::Gzip, turned(members, members.size() / 3)},
    {"membersLastCrcTurned", Kind::Gzip, turned(members, members.size() - 6)},
    {"zlibWhole", Kind::Zlib, zlib},
    {"zlibTrailed", Kind::Zlib, zlib + "trailing bytes"},
    {"zlibCut", Kind::Zlib, zlib.substr(0, zlib.size() / 2)},
    {"zlibLastByteMissing", Kind::Zlib, zlib.substr(0, zlib.size() - 1)},
    {"zlibDataTurned", Kind::Zlib, turned(zlib, zlib.size() / 2)},
    {"zlibAdlerTurned", Kind::Zlib, turned(zlib, zlib.size() - 2)},
    {"zlibHeaderTurned", Kind::Zlib, turned(zlib, 1)},
    {"bzip2Whole", Kind::Bzip2, bzip2},
    {"bzip2Trailed", Kind::Bzip2, bzip2 + "trailing bytes"},
    {"bzip2Cut", Kind::Bzip2, bzip2.substr(0, bzip2.size() * 2 / 3)},
    {"bzip2LastByteMissing", Kind::Bzip2, bzip2.substr(0, bzip2.size() - 1)},
    {"bzip2DataTurned", Kind::Bzip2, turned(bzip2, bzip2.size() / 2)},
    {"bzip2BlockCrcTurned", Kind::Bzip2, turned(bzip2, 12)},
    {"bzip2StreamCrcTurned", Kind::Bzip2, turned(bzip2, bzip2.size() - 2)},
    {"bzip2BrokenStreamBehind", Kind::Bzip2, bzip2 + bzip2.substr(0, 40)}};
  for (const Row &row : rows)
  {
    const std::string path = dir.path(row.name);
    support::writeFile(path, row.file);
    const imagechecks::InflatedBytes checked = measuredByCheck(row.kind, path, 0);
    const bool sound = std::string(row.name).find("Whole") != std::string::npos ||
                       std::string(row.name).find("Trailed") != std::string::npos;
    EXPECT_EQ(checked.damaged, !sound) << row.name;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20})
    {
      const imagechecks::InflatedBytes measured = measuredBySource(row.kind, path, 0, piece);
      EXPECT_EQ(measured.bytes, checked.bytes) << row.name << " in reads of " << piece;
      EXPECT_EQ(measured.damaged, checked.damaged) << row.name << " in reads of " << piece;
    }
  }
}

// A zlib stream is taken from at most its bytes of the file: one that
// goes on beyond them is cut, as the check finds it.
TEST_F(InflatingSources, ZlibStreamEndsWithinItsLength)
{
  const std::string zlib = zlibbed(data);
  support::writeFile(dir.path("a.zraw"), zlib);
  const descriptors::FileDescriptor file(open(dir.path("a.zraw").c_str(), O_RDONLY | O_CLOEXEC));
  const imagechecks::InflatedBytes checked =
    imagechecks::zlibStreamBytes(dir.path("a.zraw"), 0, zlib.size() / 2, UINT64_MAX);
  compression::ZlibSource within(file.get(), 0, zlib.size() / 2);
  try
  {
    readWhole(within, 65536);
    ADD_FAILURE() << "a cut stream was taken";
  }
  catch (const compression::DamagedData &damage)
  {
    EXPECT_EQ(damage.inflatedBytes(), checked.bytes);
  }
  compression::ZlibSource whole(file.get(), 0, zlib.size());
  EXPECT_TRUE(readWhole(whole, 65536) == data);
}

// An image's compressed data as ITK's reader takes them: each data file's
// share behind the lines and inflated bytes that the header skips, one
// file after another, whatever the size of the reads.
TEST_F(InflatingSources, HandOutEachFilesShareInTurn)
{
  const std::string first = data.substr(0, 1000);
  const std::string second = data.substr(1000, 3000);
  for (const imagechecks::DataEncoding encoding :
       {imagechecks::DataEncoding::GzipFile, imagechecks::DataEncoding::Bzip2File})
  {
    const auto compressed = [&](const std::string &bytes) {
      return encoding == imagechecks::DataEncoding::GzipFile ? gzipped(bytes) : support::bzipped(bytes);
    };
    support::writeFile(dir.path("a.raw"), "a line\n" + compressed("skipped!" + first + "behind"));
    support::writeFile(dir.path("b.raw"), "a line\n" + compressed("skipped!" + second));
    imagechecks::StoredData stored;
    stored.files = imagechecks::DataFileList::fromNames(dir.path() + "/", {"a.raw", "b.raw"});
    stored.encoding = encoding;
    stored.linesToSkip = 1;
    stored.skip = 8;
    stored.amountPerFile = 1000;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{1} << 20})
    {
      bridge::InflatedData inflated(stored);
      EXPECT_EQ(readWhole(inflated, piece), first + second.substr(0, 1000)) << piece;
    }
  }
}

// Data cut short, damaged behind all that the header asks for, or a
// stream that reaches beyond its file: refused in the pass, with the
// check's words.
TEST_F(InflatingSources, RefuseWhatFallsShortWithTheChecksMessage)
{
  const std::string gzip = gzipped(data);
  const std::string bzip2 = support::bzipped(data);
  const std::string zlib = zlibbed(data);
  std::string crcTurned = gzip;
  crcTurned[gzip.size() - 8] ^= 0x5a;
  const std::string needed = std::to_string(data.size());
  support::writeFile(dir.path("cut.gz"), gzip.substr(0, gzip.size() / 2));
  struct Row
  {
    const char *name;
    imagechecks::DataEncoding encoding;
    std::string file;
    std::uint64_t streamLength;
    std::string complaint;
  };
  const Row rows[] = {
    {"cut.gz", imagechecks::DataEncoding::GzipFile, gzip.substr(0, gzip.size() / 2), UINT64_MAX,
     "is too short: its header asks for " + needed + " bytes, but the file holds " +
       std::to_string(measuredByCheck(Kind::Gzip, dir.path("cut.gz"), 0).bytes) + " bytes once inflated."},
    {"crc.gz", imagechecks::DataEncoding::GzipFile, crcTurned, UINT64_MAX,
     "cannot be read: its gzip data break off or are damaged, though they inflate to the " + needed +
       " bytes that its header asks for."},
    {"cut.bz2", imagechecks::DataEncoding::Bzip2File, bzip2.substr(0, 100), UINT64_MAX,
     "is too short: its header asks for " + needed +
       " bytes, but the file holds 0 bytes once inflated, where its bzip2 data break off or are damaged."},
    {"beyond.zraw", imagechecks::DataEncoding::ZlibStream, zlib, zlib.size() + 1,
     "is too short: its header asks for " + std::to_string(zlib.size() + 1) + " bytes, but the file holds " +
       std::to_string(zlib.size()) + " bytes."},
    {"whole.zraw", imagechecks::DataEncoding::ZlibStream, zlib, zlib.size(), ""}};
  for (const Row &row : rows)
  {
    const std::string path = dir.path(row.name);
    support::writeFile(path, row.file);
    imagechecks::StoredData stored;
    stored.files = imagechecks::DataFileList::fromNames(dir.path() + "/", {row.name});
    stored.encoding = row.encoding;
    stored.streamLength = row.streamLength;
    stored.amountPerFile = data.size();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20})
      EXPECT_EQ(refusalOf(stored, piece), row.complaint.empty() ? "" : "The image file " + path + " " + row.complaint)
        << row.name << " in reads of " << piece;
  }
}

// Read ahead on a thread, a source hands out the same bytes in reads of
// any size, and fails where it failed, with the same count of bytes.
TEST_F(InflatingSources, ReadAheadKeepsBytesAndFailures)
{
  const std::string large = scanLikeBytes(1500000, 5); // three pieces read ahead
  const std::string gzip = gzipped(large);
  support::writeFile(dir.path("whole.gz"), gzip);
  support::writeFile(dir.path("cut.gz"), gzip.substr(0, gzip.size() * 2 / 3));
  const imagechecks::InflatedBytes cut = measuredByCheck(Kind::Gzip, dir.path("cut.gz"), 0);
  for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{3} << 20})
  {
    OpenSource whole = sourceOf(Kind::Gzip, dir.path("whole.gz"), 0);
    compression::ReadAhead ahead(std::move(whole.source));
    EXPECT_TRUE(readWhole(ahead, piece) == large) << piece;
    OpenSource damaged = sourceOf(Kind::Gzip, dir.path("cut.gz"), 0);
    compression::ReadAhead damagedAhead(std::move(damaged.source));
    std::uint64_t handedOut = 0;
    try
    {
      std::string buffer(piece, '\0');
      for (std::size_t got; (got = damagedAhead.read(buffer.data(), piece)) > 0;)
        handedOut += got;
      ADD_FAILURE() << "cut data were taken";
    }
    catch (const compression::DamagedData &damage)
    {
      EXPECT_EQ(damage.inflatedBytes(), cut.bytes) << piece;
      EXPECT_LE(handedOut, cut.bytes) << piece;
    }
  }
  // A source left unread is let go.
  OpenSource unread = sourceOf(Kind::Gzip, dir.path("whole.gz"), 0);
  compression::ReadAhead left(std::move(unread.source));
}
