// The gzip files of compression/: members of fixed shares that record
// their lengths, the same for any number of threads and whatever pieces
// the bytes come in, read by zlib as one stream of bytes; their lengths
// summed without inflating them; and whole files inflated into a buffer,
// with what ends them told apart.

#include "compression/gzipInflation.h"
#include "compression/gzipMembers.h"
#include "compression/gzipWriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

namespace
{
// Bytes that compress as image data do: runs of small numbers and noise.
std::string imageLikeBytes(std::size_t count, std::uint32_t seed)
{
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes in every run.
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  // Of each four bytes the first two are 0 and the last two lie in 0 to 15; the generator moves on
  // only for the latter.
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>(i % 4 < 2 ? 0 : random() % 16);
  return bytes;
}

// What compression::GzipWriter writes for the bytes, handed over in
// pieces of random lengths.
std::string writtenByGzipWriter(const std::string &bytes, unsigned threads, const std::string &file)
{
  const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(descriptor, 0);
  compression::GzipWriter writer(descriptor, compression::GzipSettings{6, threads});
  // The seed is the thread count, so runs on 1, 2 and 5 threads also cut the bytes at different
  // places, and equal files show that neither matters.
  std::mt19937 random(threads);
  // Empty input leads to no write() at all, only to finish(). A piece may have length 0; the loop
  // then draws again.
  for (std::size_t done = 0; done < bytes.size();)
  {
    const std::size_t piece = std::min<std::size_t>(random() % 300000, bytes.size() - done);
    writer.write(bytes.data() + done, piece);
    done += piece;
  }
  writer.finish();
  close(descriptor);
  return support::readFile(file);
}

// The bytes of every member, inflated by zlib one member after another.
std::string inflatedByZlib(const std::string &gzip)
{
  std::string bytes;
  std::size_t at = 0;
  while (at < gzip.size())
  {
    // zlib's inflate() stops at the end of one gzip member, so each member gets a new stream.
    z_stream stream{};
    // 15 is zlib's largest window; the added 16 makes it accept a gzip header and no other.
    EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.data() + at));
    stream.avail_in = static_cast<uInt>(gzip.size() - at);
    int status;
    do
    {
      char piece[65536];
      stream.next_out = reinterpret_cast<Bytef *>(piece);
      stream.avail_out = sizeof piece;
      status = inflate(&stream, Z_NO_FLUSH);
      bytes.append(piece, sizeof piece - stream.avail_out);
    } while (status == Z_OK);
    EXPECT_EQ(status, Z_STREAM_END);
    // total_in counts the member's header and trailer too, so this lands on the first byte of the
    // next member.
    at += stream.total_in;
    inflateEnd(&stream);
    // A member that fails without consuming input would leave the position where it is, and the
    // outer loop would never end.
    if (status != Z_STREAM_END)
      break;
  }
  return bytes;
}

std::string gzippedByZlib(const std::string &bytes)
{
  // 16 + 15 asks for a gzip wrapping. Such a member does not record its length, which sets it
  // apart from those of GzipWriter in the tests below.
  return support::deflated(bytes, 6, 16 + 15);
}

// The buffer's size is the room offered, so callers size it beforehand. The argument types keep
// this apart from zlib's own inflate(), which inflatedByZlib calls.
compression::Inflation inflate(const std::string &gzip, std::string &buffer, unsigned threads = 1)
{
  return compression::inflateMembers(reinterpret_cast<const unsigned char *>(gzip.data()), gzip.size(),
                                     reinterpret_cast<unsigned char *>(buffer.data()), buffer.size(), threads);
}

class GzipMembers : public testing::Test
{
protected:
  support::TempDir dir;
  // Two full shares and 12345 bytes more make three members, the last one short.
  const std::string bytes = imageLikeBytes(2 * compression::memberShare + 12345, 1);
};
} // namespace

TEST_F(GzipMembers, AreTheSameForAnyThreadsAndInflateToTheBytesMemberByMember)
{
  const std::string oneThread = writtenByGzipWriter(bytes, 1, dir.path("one.gz"));
  for (const unsigned threads : {2u, 5u})
    EXPECT_TRUE(writtenByGzipWriter(bytes, threads, dir.path("several.gz")) == oneThread) << threads;
  EXPECT_TRUE(inflatedByZlib(oneThread) == bytes);

  std::vector<std::uint32_t> shares;
  for (std::size_t at = 0; at < oneThread.size();)
  {
    const auto *member = reinterpret_cast<const unsigned char *>(oneThread.data() + at);
    const std::optional<std::uint32_t> length = compression::recordedLengthOf(member, oneThread.size() - at);
    // An assertion that ends the test, because *length below needs a value.
    ASSERT_TRUE(length) << "member at " << at;
    // A gzip member ends with its inflated size in four bytes, so the size lies just before this
    // pointer, which is one past the member.
    shares.push_back(compression::recordedInflatedBytesOf(member + *length));
    at += *length;
  }
  EXPECT_EQ(shares, (std::vector<std::uint32_t>{compression::memberShare, compression::memberShare, 12345}));
  EXPECT_EQ(compression::recordedInflatedBytes(dir.path("one.gz")), bytes.size());
}

TEST_F(GzipMembers, NoBytesMakeOneEmptyMember)
{
  const std::string empty = writtenByGzipWriter("", 1, dir.path("empty.gz"));
  // A file of no bytes would pass this check too, as the loop of inflatedByZlib would not run;
  // gzip -t below asks for a real member.
  EXPECT_EQ(inflatedByZlib(empty), "");
  EXPECT_EQ(compression::recordedInflatedBytes(dir.path("empty.gz")), 0u);
  EXPECT_EQ(support::run("/bin/gzip", {"gzip", "-t", dir.path("empty.gz")}).status, 0);
}

TEST_F(GzipMembers, AFailedWriteThrowsItsReason)
{
  // On Linux this device opens for writing, but writes to it fail with ENOSPC.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  try
  {
    // The failure may surface in write() or in finish(), so both stand inside the try block.
    compression::GzipWriter writer(full, compression::GzipSettings{1, 2});
    writer.write(bytes.data(), bytes.size());
    writer.finish();
    ADD_FAILURE() << "no failure";
  }
  catch (const std::system_error &error)
  {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
  }
  close(full);
}

// Only files made of members that record their lengths, whole, are
// measured without inflating them.
TEST_F(GzipMembers, LengthsAreSummedFromWholeFilesOfRecordingMembersAlone)
{
  const std::string ours = writtenByGzipWriter(bytes, 1, dir.path("ours.gz"));
  // One byte missing, one byte too many, or a single member without a recorded length is enough to
  // get no sum at all, rather than a partial one.
  const std::pair<const char *, std::string> unmeasured[] = {
    {"cut", ours.substr(0, ours.size() - 1)},
    {"longer", ours + "x"},
    {"zlib", gzippedByZlib(bytes)},
    {"oursThenZlib", ours + gzippedByZlib("more")}};
  for (const auto &[name, file] : unmeasured)
  {
    support::writeFile(dir.path(name), file);
    EXPECT_EQ(compression::recordedInflatedBytes(dir.path(name)), std::nullopt) << name;
  }
  EXPECT_EQ(compression::recordedInflatedBytes(dir.path("missing")), std::nullopt);
}

TEST_F(GzipMembers, InflateIntoTheirPlacesWithWhatEndsThemToldApart)
{
  const std::string ours = writtenByGzipWriter(bytes, 1, dir.path("ours.gz"));
  const std::string zlib = gzippedByZlib(bytes);
  std::string corrupt = ours;
  // The XOR with a value other than 0 is sure to change the byte.
  corrupt[corrupt.size() / 2] ^= 0x55;
  using Ending = compression::Inflation::Ending;
  struct Case
  {
    const char *name;
    std::string file;
    std::size_t room;
    Ending ending;
  };
  // The room decides between the endings. One byte more than the members hold is Short, even if
  // junk follows them; one byte less is Other, as the last member does not fit. With 12345 bytes
  // less, the room ends exactly after the second member, so the third and the junk behind it do
  // not count. Damage within a needed member is Corrupt, while bytes that never were gzip are
  // Other.
  const Case cases[] = {
    {"ours", ours, bytes.size(), Ending::Filled},
    {"oursBeyondWhatIsNeeded", ours + "junk", bytes.size() - 12345, Ending::Filled},
    {"zlib", zlib, bytes.size(), Ending::Filled},
    {"zlibThenOurs", gzippedByZlib("head") + ours, bytes.size() + 4, Ending::Filled},
    {"oursShort", ours, bytes.size() + 1, Ending::Short},
    {"zlibThenNoGzip", zlib + "junk", bytes.size() + 1, Ending::Short},
    {"oursCut", ours.substr(0, ours.size() - 100), bytes.size(), Ending::Corrupt},
    {"oursCorrupt", corrupt, bytes.size(), Ending::Corrupt},
    {"oursMemberBeyondTheRoom", ours, bytes.size() - 1, Ending::Other},
    {"zlibBeyondTheRoom", zlib, bytes.size() - 1, Ending::Other},
    {"noGzip", bytes, bytes.size(), Ending::Other}};
  for (const Case &c : cases)
    for (const unsigned threads : {1u, 3u})
    {
      // A new buffer of zeros for each run, so that no earlier result can pass for this one.
      std::string buffer(c.room, '\0');
      EXPECT_EQ(inflate(c.file, buffer, threads).ending, c.ending) << c.name << " on " << threads << " threads";
      if (c.ending == Ending::Filled)
      {
        // The contents are compared only when the room was filled; where it is smaller than the
        // data, just the leading bytes are expected.
        EXPECT_TRUE(buffer == (std::string(c.name) == "zlibThenOurs" ? "head" + bytes : bytes.substr(0, c.room)))
          << c.name;
      }
    }
}
