// volume-import on image files that hold less than their headers claim,
// that store scaled integers, or that are not regular files. A lying file
// is refused with its own message and status 255, leaves no FLT file, and
// is refused within a few hundred megabytes of address space while its
// header claims 4 GB; honest files of every kind that is measured are
// converted with their values.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <utility>
#include <zlib.h>

using support::bzipped;
using support::fltFile;
using support::ramp;
using support::runImport;

namespace
{
const std::string python = FLT_TEST_PYTHON_PATH;
const std::string nibabelValues = NIBABEL_VALUES_PATH;

// Far below the 4 GB that a lying header claims, far above what the tool
// needs to refuse it; the alarm ends a run that hangs.
const support::Limits refusalLimits{0, 400ul << 20, 30};

// What every lying header claims: 1000 x 1000 x 1000 floats, within the
// limits of an FLT file.
const std::string claimed = "1000 1000 1000";
const std::vector<std::int16_t> claimedDims{1000, 1000, 1000};
constexpr std::uint64_t claimedValues = 1000000000;
constexpr std::uint64_t claimedBytes = 4 * claimedValues;

// The values of every honest file: 2 x 3 x 4 of them.
const std::vector<float> values = ramp(24, 0.5f);

std::string gzipped(const std::string &bytes)
{
  return support::deflated(bytes, Z_BEST_COMPRESSION, 15 + 16);
}

std::string zlibbed(const std::string &bytes)
{
  return support::deflated(bytes, Z_BEST_COMPRESSION, 15);
}

// The bytes with a few in their middle turned over.
std::string damaged(std::string bytes)
{
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4; ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

// The bytes with the one 'fromEnd' bytes before their end turned over:
// in the trailer of a gzip member (its CRC-32 from eight bytes before the
// end, its length in the last four), of a zlib stream (its Adler-32 in
// the last four), or of a bzip2 stream (its checksum in the last bytes).
std::string turnedFromEnd(std::string bytes, std::size_t fromEnd)
{
  bytes[bytes.size() - fromEnd] = static_cast<char>(~bytes[bytes.size() - fromEnd]);
  return bytes;
}

std::string withoutLastByte(const std::string &bytes)
{
  return bytes.substr(0, bytes.size() - 1);
}

// One bzip2 stream, as bzip2 and teem's NRRD writer write it.
std::string littleEndian(const std::vector<float> &floats)
{
  std::string bytes;
  for (float value : floats)
    bytes += support::floatBytes(value, false);
  return bytes;
}

std::string text(const std::vector<float> &floats, const std::string &separator = " ")
{
  std::string words;
  for (float value : floats)
    words += std::to_string(value) + separator;
  return words + "\n";
}

std::string hexadecimal(const std::string &bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < bytes.size(); ++i)
  {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex += std::string{digits[byte >> 4], digits[byte & 15]} + (i % 4 == 3 ? "\n" : "");
  }
  return hex;
}

std::string nrrdHeader(const std::string &sizes, const std::string &fields)
{
  return "NRRD0004\ntype: float\ndimension: 3\nsizes: " + sizes + "\nendian: little\n" + fields;
}

// A MetaImage header of as many dimensions as there are sizes.
std::string metaImageHeader(const std::string &sizes, const std::string &fields, const std::string &dataFile,
                            bool binary = true)
{
  std::istringstream words(sizes);
  const auto dimensions = std::distance(std::istream_iterator<std::string>(words), {});
  const std::string binaryData =
    binary ? "BinaryData = True\nBinaryDataByteOrderMSB = False\n" : "BinaryData = False\n";
  return "ObjectType = Image\nNDims = " + std::to_string(dimensions) + "\nDimSize = " + sizes +
         "\nElementType = MET_FLOAT\n" + binaryData + fields + "ElementDataFile = " + dataFile + "\n";
}

std::string vtkHeader(const std::string &sizes, std::uint64_t count, const std::string &fileType)
{
  return "# vtk DataFile Version 3.0\nimage\n" + fileType + "\nDATASET STRUCTURED_POINTS\nDIMENSIONS " +
         sizes + "\nSPACING 1 1 1\nORIGIN 0 0 0\nPOINT_DATA " + std::to_string(count) +
         "\nSCALARS values float 1\nLOOKUP_TABLE default\n";
}

std::string withVoxOffset(std::string header, float offset)
{
  std::memcpy(&header[108], &offset, 4);
  return header;
}

// A GIPL file as ITK writes it, its sizes made to claim 1000 x 1000 x 1000
// floats behind its 256-byte header, of which it holds two.
std::string lyingGipl()
{
  support::TempDir scratch;
  support::writeImage(scratch.path("small.gipl"), {2, 2, 2}, ramp(8));
  std::string bytes = support::readFile(scratch.path("small.gipl")).substr(0, 256 + 8);
  for (int k = 0; k < 3; ++k)
  {
    bytes[2 * k] = static_cast<char>(1000 >> 8);
    bytes[2 * k + 1] = static_cast<char>(1000 & 0xff);
  }
  return bytes;
}

// An 8-bit BMP file with a grey palette (index i is grey i), its rows
// bottom first as given; biSizeImage says how many bytes they take.
std::string bmpFile(std::int32_t width, std::int32_t height, std::uint32_t compression, const std::string &rows)
{
  std::string palette;
  for (int i = 0; i < 256; ++i)
    palette += std::string(3, static_cast<char>(i)) + '\0';
  const std::uint32_t offset = 14 + 40 + 1024;
  const std::uint32_t size = offset + static_cast<std::uint32_t>(rows.size());
  std::string bytes = "BM" + support::littleEndianBytes<std::uint32_t>({size, 0, offset, 40}) +
                      support::littleEndianBytes<std::int32_t>({width, height}) +
                      support::littleEndianBytes<std::uint16_t>({1, 8}) +
                      support::littleEndianBytes<std::uint32_t>(
                        {compression, static_cast<std::uint32_t>(rows.size()), 2835, 2835, 256, 0});
  return bytes + palette + rows;
}

// An MRC file as ITK writes it for a row of floats (eight unless given),
// its sizes then made what is asked for.
std::string mrcFile(const std::vector<std::int32_t> &sizes, const std::vector<float> &floats = ramp(8))
{
  support::TempDir scratch;
  support::writeImage(scratch.path("a.mrc"), {floats.size(), 1, 1}, floats);
  std::string bytes = support::readFile(scratch.path("a.mrc"));
  std::memcpy(&bytes[0], sizes.data(), 12);
  return bytes;
}

// A BioRad file of bytes, little-endian as ITK's reader takes it.
std::string bioRadFile(std::uint16_t nx, std::uint16_t ny, std::uint16_t npic, const std::string &pixels)
{
  std::string header(76, '\0');
  const std::uint16_t sizes[] = {nx, ny, npic};
  std::memcpy(&header[0], sizes, sizeof sizes);
  const std::int16_t byteFormat = 1, fileId = 12345, lens = 1;
  const float magnification = 1;
  std::memcpy(&header[14], &byteFormat, 2);
  std::memcpy(&header[54], &fileId, 2);
  std::memcpy(&header[64], &lens, 2);
  std::memcpy(&header[66], &magnification, 4);
  return header + pixels;
}

// A JPEG file of 32 x 32 pixels whose frame header claims 3000 x 3000.
std::string jpegClaimingMorePixels()
{
  std::string bytes = support::jpegFile(32);
  const std::size_t frame = bytes.find("\xff\xc2");
  // Height and width, big-endian.
  bytes.replace(frame + 5, 4, "\x0b\xb8\x0b\xb8");
  return bytes;
}

// The bytes of coded data of the first scan of a JPEG file without
// restart markers: from behind the scan's header to the next marker.
std::size_t firstScanBytesOf(const std::string &jpeg)
{
  const std::size_t scan = jpeg.find("\xff\xda");
  const std::size_t start =
    scan + 2 + (static_cast<unsigned char>(jpeg[scan + 2]) << 8 | static_cast<unsigned char>(jpeg[scan + 3]));
  std::size_t end = start;
  while (!(jpeg[end] == '\xff' && jpeg[end + 1] != '\0'))
    ++end;
  return end - start;
}

std::string tooShort(std::uint64_t needed, std::uint64_t held, const std::string &unit,
                     const std::string &remark = "")
{
  return "is too short: its header asks for " + std::to_string(needed) + " " + unit +
         ", but the file holds " + std::to_string(held) + " " + unit + remark + ".\n";
}

// Compressed data that inflate to all that is asked for, but whose own
// checks fail, or which end before their trailer.
std::string notWhole(const std::string &compression, std::uint64_t needed)
{
  return "cannot be read: its " + compression + " data break off or are damaged, though they inflate to the " +
         std::to_string(needed) + " bytes that its header asks for.\n";
}

using Files = std::vector<std::pair<std::string, std::string>>; // name, bytes

struct LyingImage
{
  const char *name;
  Files files;
  std::string input;     // the file given to volume-import
  std::string dataFile;  // the file that the message names
  std::string complaint; // the message behind "The image file NAME "
};

std::vector<LyingImage> lyingImages()
{
  const std::string eight = littleEndian({1, 2});
  const std::string zeros = zlibbed(std::string(400, '\0'));
  const std::string niftiHeader = support::niftiHeader(claimedDims, 16, 32);
  const std::string pairHeader = support::niftiHeader(claimedDims, 16, 32, false);
  const std::string localMeta = metaImageHeader(claimed, "", "LOCAL");
  const std::string compressedMeta = metaImageHeader(
    claimed, "CompressedData = True\nCompressedDataSize = " + std::to_string(zeros.size()) + "\n", "LOCAL");
  const std::string meta = metaImageHeader(claimed, "CompressedData = True\n", "LOCAL");
  const std::string beyondMeta =
    metaImageHeader(claimed, "CompressedData = True\nCompressedDataSize = 1000000\n", "LOCAL");
  auto sizedMeta = [](const std::string &size) {
    return metaImageHeader(claimed, "CompressedData = True\nCompressedDataSize = " + size + "\n", "LOCAL");
  };
  const std::string vtkBinary = vtkHeader(claimed, claimedValues, "BINARY");
  const std::string gipl = lyingGipl();
  const std::string nrrdRaw = nrrdHeader(claimed, "encoding: raw\n\n");
  const std::string nrrdSkips = nrrdHeader(claimed, "encoding: raw\nline skip: 2\nbyte skip: 5\n\n");
  const std::string skipped = "one\ntwo\nskip!";
  const std::string voxels = littleEndian(ramp(24));
  const std::string gzipNrrd = nrrdHeader("2 3 4", "encoding: gzip\n\n");
  const std::string bzip2Nrrd = nrrdHeader("2 3 4", "encoding: bzip2\n\n");
  const std::string smallPairHeader = support::niftiHeader({2, 3, 4}, 16, 32, false);
  auto sizedStream = [](std::size_t size) {
    return "CompressedData = True\nCompressedDataSize = " + std::to_string(size) + "\n";
  };
  return {
    {"bmp", {{"a.bmp", bmpFile(30000, 30000, 0, "")}}, "a.bmp", "a.bmp", tooShort(1078 + 900000000, 1078, "bytes")},
    {"bmpRunLengths", {{"a.bmp", bmpFile(30000, 30000, 1, std::string{0, 1})}}, "a.bmp", "a.bmp",
     "cannot be read: its RLE codes set 0 of its 900000000 pixels, and ITK's BMP reader leaves the others as its "
     "memory held them.\n"},
    {"bmpRunLengthsBeyondTheEnd",
     {{"a.bmp", bmpFile(100, 100, 1, std::string(1000, '\0')).substr(0, 1078 + 10)}}, "a.bmp", "a.bmp",
     tooShort(1078 + 1000, 1078 + 10, "bytes")},
    {"mrc", {{"a.mrc", mrcFile({1000, 1000, 1000})}}, "a.mrc", "a.mrc",
     tooShort(1024 + claimedBytes, 1024 + 32, "bytes")},
    {"bioRad", {{"a.pic", bioRadFile(1000, 1000, 1000, "ten bytes!")}}, "a.pic", "a.pic",
     tooShort(76 + claimedValues, 86, "bytes")},
    {"niftiGzip", {{"a.nii.gz", gzipped(niftiHeader)}}, "a.nii.gz", "a.nii.gz",
     tooShort(352 + claimedBytes, 352, "bytes", " once inflated")},
    {"nifti", {{"a.nii", niftiHeader}}, "a.nii", "a.nii", tooShort(352 + claimedBytes, 352, "bytes")},
    {"niftiPair", {{"a.hdr", pairHeader}, {"a.img", eight}}, "a.hdr", "a.img",
     tooShort(claimedBytes, 8, "bytes")},
    {"niftiPairGzip", {{"a.hdr.gz", gzipped(pairHeader)}, {"a.img.gz", gzipped(eight)}}, "a.hdr.gz",
     "a.img.gz", tooShort(claimedBytes, 8, "bytes", " once inflated")},
    {"metaImageLocal", {{"a.mha", localMeta + eight}}, "a.mha", "a.mha",
     tooShort(localMeta.size() + claimedBytes, localMeta.size() + 8, "bytes")},
    {"metaImageDetached", {{"a.mhd", metaImageHeader(claimed, "", "a.raw")}, {"a.raw", eight}}, "a.mhd",
     "a.raw", tooShort(claimedBytes, 8, "bytes")},
    {"metaImageCompressed", {{"a.mha", compressedMeta + zeros}}, "a.mha", "a.mha",
     tooShort(claimedBytes, 400, "bytes", " once inflated")},
    // Without CompressedDataSize, ITK inflates LOCAL data from the header's first byte.
    {"metaImageCompressedWithoutSize", {{"a.mha", meta + zeros}}, "a.mha", "a.mha",
     tooShort(claimedBytes, 0, "bytes", " once inflated")},
    {"metaImageCompressedDetached",
     {{"a.mhd", metaImageHeader(claimed, "CompressedData = True\n", "a.zraw")}, {"a.zraw", zeros}}, "a.mhd",
     "a.zraw", tooShort(claimedBytes, 400, "bytes", " once inflated")},
    {"metaImageStreamBeyondTheEnd", {{"a.mha", beyondMeta + zeros}}, "a.mha", "a.mha",
     tooShort(beyondMeta.size() + 1000000, beyondMeta.size() + zeros.size(), "bytes")},
    // ITK's MetaImage reader takes the size as a floating-point number.
    {"metaImageStreamBeyondTheEndInAnExponent", {{"a.mha", sizedMeta("1e12") + zeros}}, "a.mha", "a.mha",
     tooShort(sizedMeta("1e12").size() + 1000000000000, sizedMeta("1e12").size() + zeros.size(), "bytes")},
    {"metaImageStreamOfNegativeSize", {{"a.mha", sizedMeta("-68") + zeros}}, "a.mha", "a.mha",
     "cannot be read: its header gives CompressedDataSize = -68, which is no number of bytes.\n"},
    {"metaImageStreamOfOverflowingSize", {{"a.mha", sizedMeta("-6" + std::string(100, '7')) + zeros}},
     "a.mha", "a.mha",
     "cannot be read: its header gives CompressedDataSize = -6" + std::string(100, '7') +
       ", which is no number of bytes.\n"},
    {"metaImageListedSliceShort",
     {{"a.mhd", metaImageHeader("2 3 4", "", "LIST\ns1.raw\ns2.raw\ns3.raw\ns4.raw")},
      {"s1.raw", littleEndian(ramp(6))},
      {"s2.raw", littleEndian(ramp(6))},
      {"s3.raw", littleEndian(ramp(2))},
      {"s4.raw", littleEndian(ramp(6))}},
     "a.mhd", "s3.raw", tooShort(24, 8, "bytes")},
    {"metaImageText", {{"a.mha", metaImageHeader(claimed, "", "LOCAL", false) + "1 2 3\n"}}, "a.mha", "a.mha",
     tooShort(claimedValues, 3, "numbers")},
    {"metaImageTextOfTwoDimensions", {{"a.mha", metaImageHeader("2 3", "", "LOCAL", false) + text(ramp(6))}},
     "a.mha", "a.mha",
     "cannot be read: ITK's MetaImage reader writes past its buffer when it reads text data of 2 dimensions "
     "as a volume.\n"},
    {"vtkBinary", {{"a.vtk", vtkBinary + eight}}, "a.vtk", "a.vtk",
     tooShort(vtkBinary.size() + claimedBytes, vtkBinary.size() + 8, "bytes")},
    {"vtkText", {{"a.vtk", vtkHeader(claimed, claimedValues, "ASCII") + "1 2 3\n"}}, "a.vtk", "a.vtk",
     tooShort(claimedValues, 3, "numbers")},
    // ITK would repeat the last number read for every one behind the word.
    {"vtkTextWithAWord", {{"a.vtk", vtkHeader("2 3 4", 24, "ASCII") + "1 2 3 4 5 six 7\n" + text(ramp(17))}},
     "a.vtk", "a.vtk", tooShort(24, 5, "numbers")},
    {"gipl", {{"a.gipl", gipl}}, "a.gipl", "a.gipl", tooShort(256 + claimedBytes, 264, "bytes")},
    {"giplGzip", {{"a.gipl.gz", gzipped(gipl)}}, "a.gipl.gz", "a.gipl.gz",
     tooShort(256 + claimedBytes, 264, "bytes", " once inflated")},
    {"nrrdRaw", {{"a.nrrd", nrrdRaw + eight}}, "a.nrrd", "a.nrrd",
     tooShort(nrrdRaw.size() + claimedBytes, nrrdRaw.size() + 8, "bytes")},
    {"nrrdDetached", {{"a.nhdr", nrrdHeader(claimed, "encoding: raw\ndata file: a.raw\n")}, {"a.raw", eight}},
     "a.nhdr", "a.raw", tooShort(claimedBytes, 8, "bytes")},
    {"nrrdSkips", {{"a.nrrd", nrrdSkips + skipped + eight}}, "a.nrrd", "a.nrrd",
     tooShort(nrrdSkips.size() + skipped.size() + claimedBytes, nrrdSkips.size() + skipped.size() + 8,
              "bytes")},
    {"nrrdGzip", {{"a.nrrd", nrrdHeader(claimed, "encoding: gzip\n\n") + gzipped(eight)}}, "a.nrrd", "a.nrrd",
     tooShort(claimedBytes, 8, "bytes", " once inflated")},
    {"nrrdGzipDetached",
     {{"a.nhdr", nrrdHeader(claimed, "encoding: gzip\ndata file: a.raw.gz\n")}, {"a.raw.gz", gzipped(eight)}},
     "a.nhdr", "a.raw.gz", tooShort(claimedBytes, 8, "bytes", " once inflated")},
    {"nrrdText", {{"a.nrrd", nrrdHeader(claimed, "encoding: ascii\n\n") + "1 2 3\n"}}, "a.nrrd", "a.nrrd",
     tooShort(claimedValues, 3, "numbers")},
    {"nrrdHex", {{"a.nrrd", nrrdHeader(claimed, "encoding: hex\n\n") + hexadecimal(eight)}}, "a.nrrd",
     "a.nrrd", tooShort(2 * claimedBytes, 16, "hexadecimal digits")},
    {"nrrdNumberedSliceShort",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: s%d.raw 1 4 1 2\n")},
      {"s1.raw", littleEndian(ramp(6))},
      {"s2.raw", littleEndian(ramp(6))},
      {"s3.raw", littleEndian(ramp(2))},
      {"s4.raw", littleEndian(ramp(6))}},
     "a.nhdr", "s3.raw", tooShort(24, 8, "bytes")},
    {"metaImageNumberedSliceMissing",
     {{"a.mhd", metaImageHeader("2 3 4", "", "s%d.raw 1 4 1")},
      {"s1.raw", littleEndian(ramp(6))},
      {"s2.raw", littleEndian(ramp(6))},
      {"s3.raw", littleEndian(ramp(6))}},
     "a.mhd", "s4.raw", "cannot be read: No such file or directory.\n"},
    {"nrrdBzip2", {{"a.nrrd", nrrdHeader(claimed, "encoding: bzip2\n\n") + bzipped(eight)}}, "a.nrrd", "a.nrrd",
     tooShort(claimedBytes, 8, "bytes", " once inflated")},
    {"nrrdBzip2Detached",
     {{"a.nhdr", nrrdHeader(claimed, "encoding: bz2\ndata file: a.raw.bz2\n")}, {"a.raw.bz2", bzipped(eight)}},
     "a.nhdr", "a.raw.bz2", tooShort(claimedBytes, 8, "bytes", " once inflated")},
    {"nrrdBzip2Cut",
     {{"a.nrrd", nrrdHeader("2 3 4", "encoding: bzip2\n\n") + bzipped(littleEndian(ramp(24))).substr(0, 30)}},
     "a.nrrd", "a.nrrd", tooShort(96, 0, "bytes", " once inflated, where its bzip2 data break off or are damaged")},
    {"nrrdBzip2Damaged",
     {{"a.nrrd", nrrdHeader("2 3 4", "encoding: bzip2\n\n") + damaged(bzipped(littleEndian(ramp(24))))}},
     "a.nrrd", "a.nrrd", tooShort(96, 0, "bytes", " once inflated, where its bzip2 data break off or are damaged")},
    // Compressed data that deliver every byte asked for, but not the bytes
    // compressed: checked whole, to the checksums and lengths they record.
    {"nrrdGzipChecksumTurned", {{"a.nrrd", gzipNrrd + turnedFromEnd(gzipped(voxels), 8)}}, "a.nrrd", "a.nrrd",
     notWhole("gzip", 96)},
    {"nrrdGzipLengthTurned", {{"a.nrrd", gzipNrrd + turnedFromEnd(gzipped(voxels), 1)}}, "a.nrrd", "a.nrrd",
     notWhole("gzip", 96)},
    {"nrrdGzipLastByteMissing", {{"a.nrrd", gzipNrrd + withoutLastByte(gzipped(voxels))}}, "a.nrrd", "a.nrrd",
     notWhole("gzip", 96)},
    {"nrrdGzipDamaged", {{"a.nrrd", gzipNrrd + damaged(gzipped(voxels))}}, "a.nrrd", "a.nrrd",
     tooShort(96, 0, "bytes", " once inflated")},
    {"nrrdGzipSecondMemberChecksumTurned",
     {{"a.nrrd", gzipNrrd + gzipped(voxels.substr(0, 40)) + turnedFromEnd(gzipped(voxels.substr(40)), 6)}},
     "a.nrrd", "a.nrrd", notWhole("gzip", 96)},
    {"nrrdGzipDetachedChecksumTurned",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: gzip\ndata file: a.raw.gz\n")},
      {"a.raw.gz", turnedFromEnd(gzipped(voxels), 5)}},
     "a.nhdr", "a.raw.gz", notWhole("gzip", 96)},
    {"nrrdGzipDetachedLastByteMissing",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: gzip\ndata file: a.raw.gz\n")},
      {"a.raw.gz", withoutLastByte(gzipped(voxels))}},
     "a.nhdr", "a.raw.gz", notWhole("gzip", 96)},
    {"nrrdBzip2ChecksumTurned", {{"a.nrrd", bzip2Nrrd + turnedFromEnd(bzipped(voxels), 2)}}, "a.nrrd", "a.nrrd",
     notWhole("bzip2", 96)},
    {"nrrdBzip2LastByteMissing", {{"a.nrrd", bzip2Nrrd + withoutLastByte(bzipped(voxels))}}, "a.nrrd", "a.nrrd",
     notWhole("bzip2", 96)},
    {"niftiPairGzipChecksumTurned",
     {{"a.hdr.gz", gzipped(smallPairHeader)}, {"a.img.gz", turnedFromEnd(gzipped(voxels), 8)}}, "a.hdr.gz",
     "a.img.gz", notWhole("gzip", 96)},
    {"niftiPairGzipLastByteMissing",
     {{"a.hdr.gz", gzipped(smallPairHeader)}, {"a.img.gz", withoutLastByte(gzipped(voxels))}}, "a.hdr.gz",
     "a.img.gz", notWhole("gzip", 96)},
    {"metaImageCompressedChecksumTurned",
     {{"a.mha", metaImageHeader("2 3 4", sizedStream(zlibbed(voxels).size()), "LOCAL") +
                  turnedFromEnd(zlibbed(voxels), 3)}},
     "a.mha", "a.mha", notWhole("zlib", 96)},
    {"metaImageCompressedLastByteMissing",
     {{"a.mha", metaImageHeader("2 3 4", sizedStream(zlibbed(voxels).size() - 1), "LOCAL") +
                  withoutLastByte(zlibbed(voxels))}},
     "a.mha", "a.mha", notWhole("zlib", 96)},
    // ITK's JPEG reader would make up the pixels for which the file has
    // no data: a block of pixels takes a bit of Huffman codes at least in
    // the first scan of a progressive file (as ITK writes them).
    {"jpegClaimingMorePixels", {{"a.jpg", jpegClaimingMorePixels()}}, "a.jpg", "a.jpg",
     "cannot be read: a scan of its 3000 x 3000 pixels takes at least " + std::to_string((375 * 375 + 7) / 8) +
       " bytes of coded data, but holds " + std::to_string(firstScanBytesOf(jpegClaimingMorePixels())) +
       ", and ITK's JPEG reader would make up the pixels that it lacks.\n"},
    {"jpegCut", {{"a.jpg", support::jpegFile(32).substr(0, support::jpegFile(32).size() - 40)}}, "a.jpg",
     "a.jpg",
     "cannot be read: its JPEG data end before their end-of-image marker, and ITK's JPEG reader would make up "
     "the pixels that they lack.\n"},
    {"nrrdBzip2MagicAlone", {{"a.nrrd", nrrdHeader(claimed, "encoding: bzip2\n\n") + "BZh"}}, "a.nrrd", "a.nrrd",
     tooShort(claimedBytes, 0, "bytes", " once inflated, where its bzip2 data break off or are damaged")},
    // ITK's NRRD reader would write the word past the end of its buffer.
    {"nrrdLongNumber",
     {{"a.nrrd", nrrdHeader("2 3 4", "encoding: ascii\n\n") + std::string(1100, '1') + " " + text(ramp(23))}},
     "a.nrrd", "a.nrrd",
     "cannot be read: it holds a number of 1100 characters, longer than the 256 that ITK's NRRD reader "
     "takes safely.\n"},
  };
}

class ImageFileChecks : public support::ToolTest
{
protected:
  // Writes the files into a folder of their own; the path of the folder,
  // with its '/'.
  std::string writeFiles(const std::string &folderName, const Files &files)
  {
    const std::string folder = dir.path(folderName) + "/";
    std::filesystem::create_directory(folder);
    for (const auto &[name, bytes] : files)
      support::writeFile(folder + name, bytes);
    return folder;
  }

  const std::string output = dir.path("out.flt");
};

std::string refusedOut(const std::string &input)
{
  return "Now we retrieve size information from " + input + "\n";
}
} // namespace

TEST_F(ImageFileChecks, RefusesEveryImageThatHoldsLessThanItsHeaderClaims)
{
  for (const LyingImage &c : lyingImages())
  {
    const std::string folder = writeFiles(c.name, c.files);
    const std::string input = folder + c.input;

    const auto result = runImport({input, output}, refusalLimits);

    EXPECT_EQ(result.status, 255) << c.name;
    EXPECT_EQ(result.out, refusedOut(input)) << c.name;
    EXPECT_EQ(result.err, "The image file " + folder + c.dataFile + " " + c.complaint) << c.name;
    EXPECT_FALSE(support::fileExists(output)) << c.name;
  }
}

struct HonestImage
{
  const char *name;
  Files files;
  std::string input;
};

std::vector<HonestImage> honestImages()
{
  const std::string bytes = littleEndian(values);
  const std::string firstHalf = bytes.substr(0, 40);
  const std::string secondHalf = bytes.substr(40);
  auto slice = [&](int z) { return bytes.substr(24 * z, 24); };
  const std::string zlibStream = zlibbed(bytes);
  const std::string gzipStream = gzipped(bytes);
  // The stream's size, optionally followed by more of its text ("0e-1":
  // the same size in an exponent).
  auto sized = [](const std::string &stream, const std::string &more = "") {
    return "CompressedData = True\nCompressedDataSize = " + std::to_string(stream.size()) + more + "\n";
  };
  return {
    {"nrrdText", {{"a.nrrd", nrrdHeader("2 3 4", "encoding: ascii\n\n") + text(values, "\n")}}, "a.nrrd"},
    {"nrrdTextWithCommas", {{"a.nrrd", nrrdHeader("2 3 4", "encoding: text\n\n") + text(values, ", ")}},
     "a.nrrd"},
    {"nrrdHex", {{"a.nrrd", nrrdHeader("2 3 4", "encoding: hex\n\n") + hexadecimal(bytes)}}, "a.nrrd"},
    {"nrrdGzipMembersAndSkips",
     {{"a.nrrd", nrrdHeader("2 3 4", "encoding: gzip\nline skip: 1\nbyte skip: 4\n\n") + "a line\n" +
                   gzipped("skip" + firstHalf) + gzipped(secondHalf)}},
     "a.nrrd"},
    {"nrrdDetachedSkips",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: a.raw\nline skip: 2\nbyte skip: 3\n")},
      {"a.raw", "one\ntwo\nxyz" + bytes}},
     "a.nhdr"},
    {"nrrdDataAtTheEnd",
     {{"a.nrrd", nrrdHeader("2 3 4", "encoding: raw\nbyte skip: -1\n\n") + "junk" + bytes}},
     "a.nrrd"},
    {"nrrdNumbered",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: s%02d.raw 1 4 1 2\n")},
      {"s01.raw", slice(0)},
      {"s02.raw", slice(1)},
      {"s03.raw", slice(2)},
      {"s04.raw", slice(3)}},
     "a.nhdr"},
    // As wide as a name pattern may be: ITK's NRRD reader prints names into
    // a buffer 11 characters longer than the pattern.
    {"nrrdNumberedAtTheWidestWidth",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: slice%010d.raw 1 4 1 2\n")},
      {"slice0000000001.raw", slice(0)},
      {"slice0000000002.raw", slice(1)},
      {"slice0000000003.raw", slice(2)},
      {"slice0000000004.raw", slice(3)}},
     "a.nhdr"},
    {"nrrdListed",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: LIST 2\nz0.raw\nz1.raw\nz2.raw\nz3.raw\n")},
      {"z0.raw", slice(0)},
      {"z1.raw", slice(1)},
      {"z2.raw", slice(2)},
      {"z3.raw", slice(3)}},
     "a.nhdr"},
    // The reader ends a line at a carriage return alone, too.
    {"nrrdLinesEndedByCarriageReturns",
     {{"a.nrrd", support::replaceAll(nrrdHeader("2 3 4", "encoding: raw\n\n"), "\n", "\r") + bytes}},
     "a.nrrd"},
    {"nrrdLinesSkippedOfEveryLineEnd",
     {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\nline skip: 3\ndata file: a.raw\n")},
      {"a.raw", "one\rtwo\r\nthree\n" + bytes}},
     "a.nhdr"},
    // The reader matches field names in any case.
    {"nrrdFieldNamesInCapitals",
     {{"a.nhdr", nrrdHeader("2 3 4", "ENCODING: raw\nLine Skip: 1\nByte Skip: 4\nData File: a.raw\n")},
      {"a.raw", "line\njunk" + bytes}},
     "a.nhdr"},
    {"metaImageCompressed", {{"a.mha", metaImageHeader("2 3 4", sized(zlibStream), "LOCAL") + zlibStream}},
     "a.mha"},
    {"metaImageCompressedSizeWithAnExponent",
     {{"a.mha", metaImageHeader("2 3 4", sized(zlibStream, "0e-1"), "LOCAL") + zlibStream}}, "a.mha"},
    {"metaImageCompressedGzip",
     {{"a.mha", metaImageHeader("2 3 4", sized(gzipStream), "LOCAL") + gzipStream}},
     "a.mha"},
    {"metaImageCompressedDetachedWithoutSize",
     {{"a.mhd", metaImageHeader("2 3 4", "CompressedData = True\n", "a.zraw")}, {"a.zraw", zlibStream}},
     "a.mhd"},
    {"metaImageDataAtTheEnd",
     {{"a.mhd", metaImageHeader("2 3 4", "HeaderSize = -1\n", "a.raw")}, {"a.raw", "junk" + bytes}}, "a.mhd"},
    {"metaImageHeaderSize",
     {{"a.mhd", metaImageHeader("2 3 4", "HeaderSize = 5\n", "a.raw")}, {"a.raw", "junk!" + bytes}}, "a.mhd"},
    {"metaImageListed",
     {{"a.mhd", metaImageHeader("2 3 4", "", "LIST\nz0.raw\nz1.raw\nz2.raw\nz3.raw")},
      {"z0.raw", slice(0)},
      {"z1.raw", slice(1)},
      {"z2.raw", slice(2)},
      {"z3.raw", slice(3)}},
     "a.mhd"},
    {"metaImageNumbered",
     {{"a.mhd", metaImageHeader("2 3 4", "", "s%d.raw 1 4 1")},
      {"s1.raw", slice(0)},
      {"s2.raw", slice(1)},
      {"s3.raw", slice(2)},
      {"s4.raw", slice(3)}},
     "a.mhd"},
    {"metaImageLongestTexts",
     {{"a.mha", "Name = " + std::string(254, 'n') + "  \t\nComment = " + std::string(254, 'c') + "\n" +
                  metaImageHeader("2 3 4", "", "LOCAL") + bytes}},
     "a.mha"},
    {"metaImageText", {{"a.mha", metaImageHeader("2 3 4", "", "LOCAL", false) + text(values)}}, "a.mha"},
    {"vtkText", {{"a.vtk", vtkHeader("2 3 4", 24, "ASCII") + text(values)}}, "a.vtk"},
    {"niftiGzipMembers",
     {{"a.nii.gz", gzipped(support::niftiHeader({2, 3, 4}, 16, 32) + firstHalf) + gzipped(secondHalf)}},
     "a.nii.gz"},
    {"niftiPairDataAtTheEnd",
     {{"a.hdr", withVoxOffset(support::niftiHeader({2, 3, 4}, 16, 32, false), -1.0f)},
      {"a.img", "junk" + bytes}},
     "a.hdr"},
    {"niftiDataBehindAGap",
     {{"a.nii", withVoxOffset(support::niftiHeader({2, 3, 4}, 16, 32), 356) + "junk" + bytes}},
     "a.nii"},
    {"niftiPairDataBehindAGap",
     {{"a.hdr", withVoxOffset(support::niftiHeader({2, 3, 4}, 16, 32, false), 4)}, {"a.img", "junk" + bytes}},
     "a.hdr"},
  };
}

TEST_F(ImageFileChecks, ConvertsHonestImagesOfEveryMeasuredKind)
{
  for (const HonestImage &c : honestImages())
  {
    const std::string input = writeFiles(c.name, c.files) + c.input;

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(support::readFile(output), fltFile({2, 3, 4}, values, true)) << c.name;
  }
}

// The NIfTI library reads a single file's voxels from byte 348 for any
// smaller offset, its extension flags as the first voxel, and takes
// offsets that are no numbers or beyond an int for negative ones (which in
// a pair put the voxels at the end of the .img file).
TEST_F(ImageFileChecks, RefusesAVoxelOffsetThatIsNoByteOffsetOfTheVoxels)
{
  const std::string voxels = "flag" + littleEndian(values) + "more";
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const std::pair<float, const char *> singleFileOffsets[] = {
    {-352.0f, "-352"}, {notANumber, "nan"}, {infinity, "inf"}, {0.0f, "0"},
    {348.0f, "348"},   {351.5f, "351.5"},   {352.5f, "352.5"}, {3.0e9f, "3e+09"}};
  const std::pair<float, const char *> pairOffsets[] = {
    {notANumber, "nan"}, {-0.5f, "-0.5"}, {0.5f, "0.5"}, {-3.0e9f, "-3e+09"}};
  const std::string singleFile = support::niftiHeader({2, 3, 4}, 16, 32);
  const std::string pairHeader = support::niftiHeader({2, 3, 4}, 16, 32, false);
  std::vector<std::pair<Files, std::string>> cases; // the files, the first given; the offset as printed
  for (const auto &[offset, printed] : singleFileOffsets)
    cases.push_back({{{"a.nii", withVoxOffset(singleFile, offset) + voxels}}, printed});
  for (const auto &[offset, printed] : pairOffsets)
    cases.push_back({{{"a.hdr", withVoxOffset(pairHeader, offset)}, {"a.img", voxels}}, printed});
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    const auto &[files, printed] = cases[i];
    const std::string input = writeFiles("offset" + std::to_string(i), files) + files[0].first;

    const auto result = runImport({input, output}, refusalLimits);

    EXPECT_EQ(result.status, 255) << input;
    EXPECT_EQ(result.out, refusedOut(input)) << input;
    EXPECT_EQ(result.err, "The image file " + input + " cannot be read: its header gives vox_offset = " +
                            printed + ", which is no byte offset of its voxels.\n")
      << input;
    EXPECT_FALSE(support::fileExists(output)) << input;
  }
}

// Read right, as honest BMP (rows padded to four bytes, bottom first; RLE8
// codes), MRC (an extended header behind the header) and BioRad files.
TEST_F(ImageFileChecks, ConvertsWholeFilesOfTheModulesUncompressedFormats)
{
  std::string paddedRows;
  std::vector<float> bmpValues;
  for (int row = 0; row < 3; ++row)
  {
    for (int x = 0; x < 5; ++x)
    {
      paddedRows += static_cast<char>(x + 3 * row);
      bmpValues.push_back(static_cast<float>(x + 3 * (2 - row)));
    }
    paddedRows += "pad";
  }
  // Runs, ends of rows, pixels as they are (an odd count, padded), the end
  // of the image.
  const std::string runLengths{5, 7, 0, 0, 5, 8, 0, 0, 2, 9, 0, 3, 10, 11, 12, 0, 0, 1};
  const std::vector<float> runValues{9, 9, 10, 11, 12, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7};
  std::string withExtendedHeader = mrcFile({2, 3, 4}, values);
  const std::int32_t extendedLength = 16;
  std::memcpy(&withExtendedHeader[92], &extendedLength, 4);
  withExtendedHeader.insert(1024, "extended header!");
  std::string bytes;
  for (char byte = 0; byte < 24; ++byte)
    bytes += byte;
  const std::vector<std::tuple<const char *, std::string, std::string>> cases{
    {"a.bmp", bmpFile(5, 3, 0, paddedRows), fltFile({5, 3, 1}, bmpValues, true)},
    {"rle.bmp", bmpFile(5, 3, 1, runLengths), fltFile({5, 3, 1}, runValues, true)},
    {"a.mrc", mrcFile({2, 3, 4}, values), fltFile({2, 3, 4}, values, true)},
    {"extended.mrc", withExtendedHeader, fltFile({2, 3, 4}, values, true)},
    {"a.pic", bioRadFile(2, 3, 4, bytes), fltFile({2, 3, 4}, ramp(24), true)},
  };
  for (const auto &[name, file, flt] : cases)
  {
    const std::string input = dir.path(name);
    support::writeFile(input, file);

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 1) << name << ": " << result.err;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_EQ(support::readFile(output), flt) << name;
  }
}

// ITK's BMP reader decodes RLE8 codes without bounds: it wrote past its
// buffer for a run beyond its row (an abort in free(), or a crash after
// the FLT file was written), read past the codes, and left the pixels that
// no code reached as its memory held them.
TEST_F(ImageFileChecks, RefusesBmpRunLengthsThatITKWouldMisread)
{
  const std::string beyond =
    "its RLE codes place pixels beyond its rows, where ITK's BMP reader writes past its buffer.";
  const std::string past =
    "its RLE codes run past the bytes that its header gives them, and ITK's BMP reader reads on beyond them.";
  const std::vector<std::pair<std::string, std::string>> cases{
    {{32, 9, 0, 1}, beyond},                            // one run of four rows
    {{8, 1, 0, 0, 8, 2, 0, 0, 1, 3}, beyond},           // a third row of two
    {{8, 1, 0, 2, 0, 1, 8, 3, 0, 1}, beyond},           // a move down at the row's end, then a run
    {{0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}, beyond}, // pixels as they are, beyond the row
    {{3, 7, 0}, past},
    {{0, 5, 1, 2}, past},
    {{0, 2, 1}, past},                                  // a move without its steps
    {{3, 7, 0, 0, 0, 1}, "its RLE codes set 3 of its 16 pixels, and ITK's BMP reader leaves the others as its "
                         "memory held them."},
    {{8, 1, 0, 2, 0, 1, 0, 0, 0, 1}, "its RLE codes set 8 of its 16 pixels, and ITK's BMP reader leaves the "
                                     "others as its memory held them."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    const std::string input =
      writeFiles("rle" + std::to_string(i), {{"a.bmp", bmpFile(8, 2, 1, cases[i].first)}}) + "a.bmp";

    const auto result = runImport({input, output}, refusalLimits);

    EXPECT_EQ(result.status, 255) << i;
    EXPECT_EQ(result.out, refusedOut(input)) << i;
    EXPECT_EQ(result.err, "The image file " + input + " cannot be read: " + cases[i].second + "\n") << i;
    EXPECT_FALSE(support::fileExists(output)) << i;
  }
}

namespace
{
struct NotARegularFile
{
  const char *name;
  Files files;
  const char *input;
  const char *special;  // made a FIFO, or a folder when it ends with '/'
  std::string notRegular; // the file that the message names, in the case's folder unless absolute
  const char *kind;
};

const std::vector<NotARegularFile> notRegularFiles{
  {"fifo", {}, "in.nii", "in.nii", "in.nii", "a FIFO"},
  {"folder", {}, "in.nrrd", "in.nrrd/", "in.nrrd", "a folder"},
  {"nrrdDataFileFifo", {{"a.nhdr", nrrdHeader("2 3 4", "encoding: raw\ndata file: a.raw\n")}}, "a.nhdr",
   "a.raw", "a.raw", "a FIFO"},
  {"nrrdDataFileDevZero", {{"a.nhdr", nrrdHeader(claimed, "encoding: raw\ndata file: /dev/zero\n")}},
   "a.nhdr", "", "/dev/zero", "a character device"},
  {"metaImageDataFileFifo", {{"a.mhd", metaImageHeader("2 3 4", "", "a.raw")}}, "a.mhd", "a.raw", "a.raw",
   "a FIFO"},
  {"metaImageDataFileDevZero", {{"a.mhd", metaImageHeader(claimed, "", "/dev/zero")}}, "a.mhd", "",
   "/dev/zero", "a character device"},
  {"analyzeImageFifo", {{"a.hdr", support::niftiHeader({2, 3, 4}, 16, 32, false)}}, "a.hdr", "a.img", "a.img",
   "a FIFO"},
  {"analyzeHeaderFifo", {{"a.img", littleEndian(values)}}, "a.img", "a.hdr", "a.hdr", "a FIFO"},
};
} // namespace

// A FIFO would block ITK's readers for ever, and /dev/zero never ends.
TEST_F(ImageFileChecks, RefusesInputsAndDataFilesThatAreNotRegularFiles)
{
  for (const NotARegularFile &c : notRegularFiles)
  {
    const std::string folder = writeFiles(c.name, c.files);
    const std::string special = folder + c.special;
    if (special.back() == '/')
    {
      std::filesystem::create_directory(special);
    }
    else if (std::strlen(c.special) > 0)
    {
      ASSERT_EQ(mkfifo(special.c_str(), 0600), 0) << c.name;
    }
    const std::string input = folder + c.input;

    const auto result = runImport({input, output}, refusalLimits);

    const std::string named = c.notRegular[0] == '/' ? c.notRegular : folder + c.notRegular;
    EXPECT_EQ(result.status, 255) << c.name;
    EXPECT_EQ(result.out, refusedOut(input)) << c.name;
    EXPECT_EQ(result.err,
              "volume-import: The image file " + named + " is " + c.kind + ", not a regular file.\n")
      << c.name;
    EXPECT_FALSE(support::fileExists(output)) << c.name;
  }
}

namespace
{
// A NIfTI header that uses its sform, with the given value in srow_x[0].
std::string niftiWithSform(float value)
{
  std::string header = support::niftiHeader({2, 3, 4}, 16, 32);
  const std::int16_t sformCode = 1;
  std::memcpy(&header[254], &sformCode, 2);
  const float rows[12] = {value, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::memcpy(&header[280], rows, sizeof rows);
  return header + littleEndian(values);
}

struct HeaderThatBreaksITK
{
  const char *name;
  std::string input;
  std::string bytes;
  std::string complaint; // behind "volume-import: The image file NAME cannot be read: "
};

// Each header makes ITK's readers abort, hang, or write past their buffers.
std::vector<HeaderThatBreaksITK> headersThatBreakITK()
{
  const std::string meta = metaImageHeader("2 3 4", "", "LOCAL") + littleEndian(values);
  const std::string pattern = "s%0999999999d.raw 1 4 1";
  return {
    {"metaImageLongFieldName", "a.mha", std::string(300, 'x') + "\n" + meta,
     "its header holds a field name of 300 characters, longer than the 254 that ITK's MetaImage reader "
     "takes."},
    {"metaImageLongName", "a.mha", "Name = " + std::string(255, 'x') + " \t\n" + meta,
     "its header holds a Name, Comment, ObjectType or ObjectSubType of 255 characters, longer than the 254 "
     "that ITK's MetaImage reader takes."},
    {"metaImageLongComment", "a.mha", "Comment = " + std::string(300, 'x') + "\n" + meta,
     "its header holds a Name, Comment, ObjectType or ObjectSubType of 300 characters, longer than the 254 "
     "that ITK's MetaImage reader takes."},
    {"metaImageLongObjectType", "a.mha", "ObjectType = " + std::string(400, 'x') + "\n" + meta.substr(19),
     "its header holds a Name, Comment, ObjectType or ObjectSubType of 400 characters, longer than the 254 "
     "that ITK's MetaImage reader takes."},
    {"metaImageLongObjectSubType", "a.mha", "ObjectSubType = " + std::string(499, 'x') + "\n" + meta,
     "its header holds a Name, Comment, ObjectType or ObjectSubType of 499 characters, longer than the 254 "
     "that ITK's MetaImage reader takes."},
    {"metaImageLineThatIsNoField", "a.mha", "ObjectType = Image\nNo field here\n" + meta.substr(19),
     "line 2 of its header is no field (Key = Value), after which ITK's MetaImage reader misreads the "
     "header."},
    // Without its '=', the reader takes the name on across lines, so that a
    // later "NDims" gives the count, however the line begins.
    {"metaImageLineOfNulsAndTextThatIsNoField", "a.mha",
     "ObjectType = Image\n" + std::string(3, '\0') + "false\nElementDataFile = LOCAL\nNDims" +
       std::string(2, '\0') + "x = -68777777\n" + meta.substr(19),
     "line 2 of its header is no field (Key = Value), after which ITK's MetaImage reader misreads the "
     "header."},
    {"metaImageDimensionsBeyondTen", "a.mha",
     "ObjectType = Image\nNDims = 2147483647\nDimSize = 2 3 4\nElementType = MET_FLOAT\nElementDataFile = "
     "LOCAL\n",
     "its header gives NDims = 2147483647, where ITK's MetaImage reader takes 1 to 10."},
    // The reader compares field names as C strings, up to their first NUL.
    {"metaImageDimensionsNamedUpToANul", "a.mha",
     "ObjectType = Image\nNDims" + std::string(1, '\0') + "Junk = 2147483647\nDimSize = 2 3 4\nElementType = "
     "MET_FLOAT\nElementDataFile = LOCAL\n",
     "its header gives NDims = 2147483647, where ITK's MetaImage reader takes 1 to 10."},
    {"metaImageWidePattern", "a.mhd", metaImageHeader("2 3 4", "", pattern),
     "its header names its data files by \"" + pattern +
       "\", which is no printf pattern of one integer at most 10 wide followed by a first number, a "
       "last one and a step."},
    {"nrrdPatternWiderThanTheReaderBuffer", "a.nhdr",
     nrrdHeader("2 3 4", "encoding: raw\ndata file: slice%15d.raw 1 4 1 2\n\n"),
     "its header names its data files by \"slice%15d.raw 1 4 1 2\", which is no printf pattern of one integer "
     "at most 10 wide followed by a first number, a last one and a step."},
    {"nrrdPatternMorePreciseThanTheReaderBuffer", "a.nhdr",
     nrrdHeader("2 3 4", "encoding: raw\ndata file: s%.11d.raw 1 4 1 2\n\n"),
     "its header names its data files by \"s%.11d.raw 1 4 1 2\", which is no printf pattern of one integer "
     "at most 10 wide followed by a first number, a last one and a step."},
    {"nrrdLongFieldLine", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nspace: " + std::string(1000, 'x') + "\n\n") + littleEndian(values),
     "its header holds a space field of 1000 characters, longer than the 973 that ITK's NRRD reader can quote "
     "in its messages."},
    // The reader matches "LIST" by its four characters and quotes the whole
    // field when no count of axes follows.
    {"nrrdLongDataFileBeginningWithList", "a.nhdr",
     nrrdHeader("2 3 4", "encoding: raw\ndata file: LIST/" + std::string(965, 'd') + "\n"),
     "its header holds a data file field of 970 characters, longer than the 969 that ITK's NRRD reader can "
     "quote in its messages."},
    {"nrrdLongUnitsWithoutTheirClosingQuote", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nunits: \"mm\" \"mm\" \"" + std::string(990, 'm') + "\n\n") +
       littleEndian(values),
     "its header holds a units field of 1001 characters, longer than the 973 that ITK's NRRD reader can quote "
     "in its messages."},
    {"nrrdLongUnitsOfTooFewAxes", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nunits: \"mm\" \"" + std::string(994, 'm') + "\"\n\n") +
       littleEndian(values),
     "its header holds a units field of 1001 characters, longer than the 973 that ITK's NRRD reader can quote "
     "in its messages."},
    {"nrrdLongLineOfNoField", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\n" + std::string(955, 'x') + "\n\n") + littleEndian(values),
     "its header holds a line of 955 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    // ":=" behind ": " does not make a line a key/value pair to the reader.
    {"nrrdLongFieldHoldingAKeyValueSeparator", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nspace: x:=" + std::string(1000, 'x') + "\n\n") + littleEndian(values),
     "its header holds a space field of 1003 characters, longer than the 973 that ITK's NRRD reader can quote "
     "in its messages."},
    {"nrrdLongLineOfNoFieldHoldingAKeyValueSeparator", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nno field: " + std::string(1000, 'x') + ":=\n\n") + littleEndian(values),
     "its header holds a line of 1012 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    // A field that the reader takes at any length, then a line of its own
    // behind a carriage return.
    {"nrrdLongLineBehindACarriageReturn", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\ncontent: x\rno field: " + std::string(1000, 'x') + "\n\n") +
       littleEndian(values),
     "its header holds a line of 1010 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    // The reader takes a line as C strings, which may end before the ":="
    // or before the ": ".
    {"nrrdLongLineHoldingANulBeforeItsKeyValueSeparator", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\n" + std::string(1000, 'x') + std::string(1, '\0') + ":=\n\n") +
       littleEndian(values),
     "its header holds a line of 1002 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    {"nrrdLongFieldHoldingANul", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\nspace:1" + std::string(1, '\0') + std::string(960, ' ') + "\n\n") +
       littleEndian(values),
     "its header holds a line of 967 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    // Names that are no field to the reader, which then quotes the line.
    {"nrrdLongLineOfAFieldNameOfTwoSpaces", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\naxis  mins: " + std::string(960, '1') + "\n\n") + littleEndian(values),
     "its header holds a line of 972 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    {"nrrdLongLineOfAFieldNameBehindASpace", "a.nrrd",
     nrrdHeader("2 3 4", "encoding: raw\n space: " + std::string(960, 'x') + "\n\n") + littleEndian(values),
     "its header holds a line of 968 characters, longer than the 954 that ITK's NRRD reader can quote in its "
     "messages."},
    {"nrrdMissingDataFileOfALongName", "a.nhdr",
     nrrdHeader("2 3 4", "encoding: raw\ndata file: /missing/" + std::string(940, 'd') + "\n"),
     "its header names a data file that is missing by a name of 949 characters, longer than the 948 that "
     "ITK's NRRD reader can quote in its messages."},
    {"niftiSformNotANumber", "a.nii", niftiWithSform(std::numeric_limits<float>::quiet_NaN()),
     "its sform holds values that are not numbers or beyond 1e18, on which ITK's NIfTI reader aborts or "
     "hangs."},
    {"niftiSformOverflowing", "a.nii", niftiWithSform(3.0e38f),
     "its sform holds values that are not numbers or beyond 1e18, on which ITK's NIfTI reader aborts or "
     "hangs."},
  };
}
} // namespace

TEST_F(ImageFileChecks, RefusesHeadersThatBreakITKsReadersBeforeTheyReadThem)
{
  for (const HeaderThatBreaksITK &c : headersThatBreakITK())
  {
    const std::string input = writeFiles(c.name, {{c.input, c.bytes}}) + c.input;

    const auto result = runImport({input, output}, refusalLimits);

    EXPECT_EQ(result.status, 255) << c.name;
    EXPECT_EQ(result.out, refusedOut(input)) << c.name;
    EXPECT_EQ(result.err, "volume-import: The image file " + input + " cannot be read: " + c.complaint + "\n")
      << c.name;
    EXPECT_FALSE(support::fileExists(output)) << c.name;
  }
}

namespace
{
std::vector<float> littleEndianFloats(const std::string &bytes)
{
  std::vector<float> floats(bytes.size() / 4);
  for (std::size_t i = 0; i < floats.size(); ++i)
    std::memcpy(&floats[i], bytes.data() + 4 * i, 4);
  return floats;
}

// Runs the nibabel helper; its command runs once for each group of
// arguments.
void runNibabel(const std::string &command, const std::vector<std::string> &arguments)
{
  std::vector<std::string> argv{python, nibabelValues, command};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = support::run(python, argv);
  ASSERT_EQ(result.status, 0) << "needs /usr/bin/python3 with python3-nibabel and python3-numpy: "
                              << result.err;
}

// An FLT file of the given sizes, written big-endian, with the values that
// nibabel wrote to a file.
std::string fltFileOfNibabelValues(const std::vector<std::uint32_t> &sizes, const std::string &valuesFile)
{
  return fltFile(sizes, littleEndianFloats(support::readFile(valuesFile)), true);
}
} // namespace

// The file stores 1- or 2-byte integers; ITK hands them over as floats,
// scaled by scl_slope and scl_inter, the very floats that nibabel gives.
namespace
{
// A single NIfTI file with the given scaling and intent code, and as many
// zero bytes of voxels as are asked for.
std::string scaledNifti(const std::vector<std::int16_t> &dims, std::int16_t datatype, std::int16_t bitpix,
                        std::int16_t intent, float slope, float intercept, std::size_t voxelBytes)
{
  std::string header = support::niftiHeader(dims, datatype, bitpix);
  std::memcpy(&header[68], &intent, 2);
  std::memcpy(&header[112], &slope, 4);
  std::memcpy(&header[116], &intercept, 4);
  return header + std::string(voxelBytes, '\0');
}

constexpr std::int16_t noIntent = 0;
constexpr std::int16_t vectorIntent = 1007;

template <typename T>
std::string bytesOf(const std::vector<T> &values)
{
  return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T));
}
} // namespace

// ITK 5.2 scales as many values as there are pixels: of complex pixels it
// scaled half the values and left the rest, of float vectors a third; of
// RGB pixels it read past its buffer and of integer vectors it wrote past
// the caller's. They are read from the file instead: vectors scaled value
// by value as nibabel scales them; complex numbers with the slope and the
// intercept on both parts, as the NIfTI standard says (nibabel adds the
// intercept to the real part alone); RGB and RGBA unscaled, as the
// standard says for those types.
TEST_F(ImageFileChecks, ReadsScaledPixelsOfSeveralValuesValueByValue)
{
  std::vector<float> ramp;
  std::vector<std::uint8_t> colours;
  for (int i = 0; i < 72; ++i)
    ramp.push_back(0.25f * i - 7);
  for (int i = 0; i < 96; ++i)
    colours.push_back(static_cast<std::uint8_t>(3 * i + 11));
  const std::string floatVectors = scaledNifti({2, 3, 4, 1, 3}, 16, 32, vectorIntent, 2, 1, 0) + bytesOf(ramp);
  const std::string complex = scaledNifti({2, 3, 4}, 32, 64, noIntent, 2, 1, 0) + bytesOf(std::vector<float>(ramp.begin(), ramp.begin() + 48));
  const std::string rgbBytes = bytesOf(colours);
  support::writeFile(dir.path("floatVectors.nii"), floatVectors);
  support::writeFile(dir.path("complex.nii"), complex);
  runNibabel("vectors", {dir.path("field.nii")});
  runNibabel("values", {dir.path("field.nii"), dir.path("field.values"), dir.path("floatVectors.nii"),
                        dir.path("floatVectors.values"), dir.path("complex.nii"), dir.path("complex.values")});
  std::vector<float> complexValues = littleEndianFloats(support::readFile(dir.path("complex.values")));
  for (std::size_t i = 24; i < 48; ++i)
    complexValues[i] += 1;

  // What the same colour pixels give without a scale.
  const auto importOfUnscaled = [&](const std::string &name, const std::string &bytes) {
    const std::string input = writeFiles(name, {{"a.nii", bytes}}) + "a.nii";
    EXPECT_EQ(runImport({input, output}).status, 1) << name;
    return support::readFile(output);
  };
  const std::string rgb = importOfUnscaled("rgb", scaledNifti({2, 3, 4}, 128, 24, noIntent, 1, 0, 0) + rgbBytes.substr(0, 72));
  const std::string rgba = importOfUnscaled("rgba", scaledNifti({2, 3, 4}, 2304, 32, noIntent, 1, 0, 0) + rgbBytes.substr(0, 96));

  struct Case
  {
    const char *name;
    std::string bytes; // of a.nii
    std::string expected;
  };
  const Case cases[] = {
    {"nibabelsInt16Vectors", support::readFile(dir.path("field.nii")),
     fltFileOfNibabelValues({2, 3, 4, 3}, dir.path("field.values"))},
    {"floatVectors", floatVectors, fltFileOfNibabelValues({2, 3, 4, 3}, dir.path("floatVectors.values"))},
    {"complex", complex, fltFile({2, 3, 4, 2}, complexValues, true)},
    {"rgbWithInterceptAlone", scaledNifti({2, 3, 4}, 128, 24, noIntent, 0, 5, 0) + rgbBytes.substr(0, 72), rgb},
    {"rgbaHalved", scaledNifti({2, 3, 4}, 2304, 32, noIntent, 0.5f, 0, 0) + rgbBytes.substr(0, 96), rgba},
  };
  for (const Case &c : cases)
  {
    const std::string input = writeFiles(c.name, {{"a.nii", c.bytes}}) + "a.nii";

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(support::readFile(output), c.expected) << c.name;
  }
}

// Scaling that ITK does not apply (a slope of 1 and no intercept, a slope
// that is not a number) leaves RGB pixels readable, and scaled values of
// one value per pixel in five dimensions are all scaled.
TEST_F(ImageFileChecks, ReadsPixelsOfSeveralValuesThatAreNotScaledAndScaledOnesOfOneValue)
{
  for (const float slope : {1.0f, std::numeric_limits<float>::quiet_NaN()})
  {
    const std::string input =
      writeFiles("rgb" + std::to_string(std::isnan(slope)), {{"a.nii", scaledNifti({2, 3, 4}, 128, 24, noIntent,
                                                                                      slope, 0, 24 * 3)}}) +
      "a.nii";
    const auto result = runImport({input, output});
    EXPECT_EQ(result.status, 1) << slope << ": " << result.err;
    EXPECT_EQ(result.err, "") << slope;
  }

  std::string int16Ramp;
  std::vector<float> scaled;
  for (std::int16_t i = 0; i < 144; ++i)
  {
    int16Ramp.append(reinterpret_cast<const char *>(&i), 2);
    scaled.push_back(2.0f * i + 1);
  }
  std::string bytes = scaledNifti({2, 3, 4, 2, 3}, 4, 16, noIntent, 2, 1, 0) + int16Ramp;
  const std::string input = writeFiles("fiveDimensions", {{"a.nii", bytes}}) + "a.nii";

  const auto result = runImport({input, output});

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(output), fltFile({2, 3, 4, 6}, scaled, true));
}

TEST_F(ImageFileChecks, ConvertsScaledIntegersWithNibabelsValues)
{
  const std::vector<std::vector<std::string>> cases{{"ct.nii", "int16", "1", "-1024"},
                                                    {"spm.nii", "int16", "0.0754069", "3100.76"},
                                                    {"pair.img", "int16", "0.5", "-3"},
                                                    {"bytes.nii", "uint8", "0.25", "3.5"},
                                                    {"bytes-pair.img", "uint8", "-2", "100"}};
  std::vector<std::string> specifications;
  std::vector<std::string> valueFiles;
  for (const auto &c : cases)
  {
    specifications.push_back(dir.path(c[0]));
    specifications.insert(specifications.end(), c.begin() + 1, c.end());
    valueFiles.push_back(dir.path(c[0]));
    valueFiles.push_back(dir.path(c[0] + ".values"));
  }
  runNibabel("scaled", specifications);
  runNibabel("values", valueFiles);

  for (const auto &c : cases)
  {
    const std::string image = dir.path(c[0]);
    const auto result = runImport({image, output});

    EXPECT_EQ(result.status, 1) << c[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << c[0];
    EXPECT_EQ(support::readFile(output), fltFileOfNibabelValues({2, 3, 4}, image + ".values")) << c[0];
  }
}

// nibabel's own 4D example of scaled 16-bit integers: volume-import reads
// every volume.
TEST_F(ImageFileChecks, ConvertsEveryVolumeOfNibabelsFunctionalExample)
{
  const std::string image = "/usr/lib/python3/dist-packages/nibabel/tests/data/functional.nii";
  ASSERT_TRUE(support::fileExists(image)) << "needs python3-nibabel";

  const auto result = runImport({image, output});

  EXPECT_EQ(result.status, 1) << result.err;
  runNibabel("values", {image, dir.path("nibabel.values")});
  EXPECT_EQ(support::readFile(output), fltFileOfNibabelValues({17, 21, 3, 20}, dir.path("nibabel.values")));
}

// The NIfTI library turns NaN and infinities into 0 as it reads floats;
// they are read from the file instead, bit for bit: NaN payloads,
// infinities, denormals and -0.0 of floats, and doubles as the nearest
// float, from single files, compressed ones and pairs, NIfTI and Analyze.
TEST_F(ImageFileChecks, KeepsNonFiniteValuesOfFloatingPointVoxelsBitForBit)
{
  const std::vector<std::uint32_t> floatBits{0x7fc00000u, 0xffc00001u, 0x7fa12345u, 0x7f800000u,
                                             0xff800000u, 0x00000001u, 0x807fffffu, 0x80000000u};
  std::vector<float> floats(floatBits.size());
  std::memcpy(floats.data(), floatBits.data(), 4 * floats.size());
  const std::vector<double> doubles{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                    1e-40, 4.9e-324, -0.0, 1e300};
  std::vector<float> nearestFloats;
  for (double value : doubles)
    nearestFloats.push_back(static_cast<float>(value));
  // The header of a pair with its magic number taken out: Analyze 7.5.
  const auto analyzeHeader = [](std::int16_t datatype, std::int16_t bitpix) {
    std::string header = support::niftiHeader({2, 2, 2}, datatype, bitpix, false);
    std::fill(header.begin() + 344, header.end(), '\0');
    return header;
  };

  struct Case
  {
    const char *name;
    Files files;
    const char *input;
    const std::vector<float> &expected;
  };
  const std::string floatBytes = bytesOf(floats);
  const std::string doubleBytes = bytesOf(doubles);
  const Case cases[] = {
    {"float", {{"a.nii", support::niftiHeader({2, 2, 2}, 16, 32) + floatBytes}}, "a.nii", floats},
    {"floatGzip", {{"a.nii.gz", gzipped(support::niftiHeader({2, 2, 2}, 16, 32) + floatBytes)}}, "a.nii.gz", floats},
    {"floatPair", {{"a.hdr", support::niftiHeader({2, 2, 2}, 16, 32, false)}, {"a.img", floatBytes}}, "a.img", floats},
    {"floatAnalyze", {{"a.hdr", analyzeHeader(16, 32)}, {"a.img", floatBytes}}, "a.hdr", floats},
    {"double", {{"a.nii", support::niftiHeader({2, 2, 2}, 64, 64) + doubleBytes}}, "a.nii", nearestFloats},
    {"doubleGzip", {{"a.nii.gz", gzipped(support::niftiHeader({2, 2, 2}, 64, 64) + doubleBytes)}}, "a.nii.gz",
     nearestFloats},
    {"doublePair", {{"a.hdr", support::niftiHeader({2, 2, 2}, 64, 64, false)}, {"a.img", doubleBytes}}, "a.hdr",
     nearestFloats},
    {"doubleAnalyze", {{"a.hdr", analyzeHeader(64, 64)}, {"a.img", doubleBytes}}, "a.img", nearestFloats},
  };
  for (const Case &c : cases)
  {
    const std::string input = writeFiles(c.name, c.files) + c.input;

    const auto result = runImport({input, output});

    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(support::readFile(output), fltFile({2, 2, 2}, c.expected, true)) << c.name;
  }
}

// SPM's Analyze files keep a scale in funused1 (and an intercept in
// funused2), or else in glmin, glmax, cal_min and cal_max, which ITK does
// not apply: applied as nibabel (Spm2AnalyzeImage) applies it.
TEST_F(ImageFileChecks, ConvertsSpmAnalyzeFilesWithNibabelsValues)
{
  const std::vector<std::vector<std::string>> cases{
    {"spm.img", "2.5", "0"}, {"spm-intercept.img", "0.5", "-3"}, {"spm-ranges.img", "0", "0"}};
  std::vector<std::string> specifications;
  std::vector<std::string> valueFiles;
  for (const auto &c : cases)
  {
    specifications.push_back(dir.path(c[0]));
    specifications.insert(specifications.end(), c.begin() + 1, c.end());
    valueFiles.push_back(dir.path(c[0]));
    valueFiles.push_back(dir.path(c[0] + ".values"));
  }
  runNibabel("spm", specifications);
  runNibabel("values", valueFiles);

  for (const auto &c : cases)
  {
    const std::string image = dir.path(c[0]);
    const auto result = runImport({image, output});

    EXPECT_EQ(result.status, 1) << c[0] << ": " << result.err;
    EXPECT_EQ(support::readFile(output), fltFileOfNibabelValues({2, 3, 4}, image + ".values")) << c[0];
  }
  // 2818 stored, 7045 as SPM and nibabel see it.
  EXPECT_EQ(littleEndianFloats(support::readFile(dir.path("spm.img.values")))[0], 7045.0f);
}
