#include "imagechecks/niftiHeader.h"

#include "filenames/fileNames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <zlib.h>

namespace imagechecks
{

namespace
{
constexpr unsigned headerLength = 348;
constexpr unsigned extensionFlagsLength = 4;

std::int16_t swapped(std::int16_t value)
{
  const auto bits = static_cast<std::uint16_t>(value);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits << 8 | bits >> 8));
}

std::uint32_t swapped(std::uint32_t value)
{
  return value >> 24 | (value >> 8 & 0xff00u) | (value << 8 & 0xff0000u) | value << 24;
}

template <typename T>
T fieldAt(const unsigned char *bytes, std::size_t offset)
{
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

bool isDimensionCount(std::int16_t dim0)
{
  return dim0 > 0 && dim0 <= 7;
}

// Whether the header was written in the other byte order: told from the
// dimension count, or from the header size where the count is 0, as the
// NIfTI library tells it. None when neither order fits.
std::optional<bool> isSwapped(const unsigned char *bytes)
{
  const auto dim0 = fieldAt<std::int16_t>(bytes, 40);
  if (dim0 != 0)
  {
    if (isDimensionCount(dim0))
      return false;
    if (isDimensionCount(swapped(dim0)))
      return true;
    return std::nullopt;
  }
  const auto size = fieldAt<std::uint32_t>(bytes, 0);
  if (size == headerLength)
    return false;
  if (swapped(size) == headerLength)
    return true;
  return std::nullopt;
}

// "n+1" or "ni1", and any version digit in place of the 1, as the NIfTI
// library takes it.
bool isNiftiMagic(const unsigned char *magic)
{
  return magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] >= '1' && magic[2] <= '9' &&
         magic[3] == '\0';
}

// The file of the first of the names that exists, or else the first name.
std::string firstExisting(const std::string &first, const std::string &second)
{
  std::error_code error;
  return !std::filesystem::exists(first, error) && std::filesystem::exists(second, error) ? second : first;
}

// A name without its .nii, .hdr or .img suffix, compressed or not.
std::string stemOf(const std::string &fileName)
{
  for (const char *suffix : {".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img"})
    if (filenames::hasSuffix(fileName, suffix))
      return fileName.substr(0, fileName.size() - std::strlen(suffix));
  return fileName;
}
} // namespace

std::optional<NiftiHeader> readNiftiHeader(const std::string &headerFile)
{
  unsigned char bytes[headerLength];
  gzFile in = gzopen(headerFile.c_str(), "rb");
  if (!in)
    return std::nullopt;
  const int got = gzread(in, bytes, headerLength);
  gzclose(in);
  if (got != static_cast<int>(headerLength))
    return std::nullopt;
  const std::optional<bool> swap = isSwapped(bytes);
  if (!swap)
    return std::nullopt;
  const auto int16At = [&](std::size_t offset) {
    const auto value = fieldAt<std::int16_t>(bytes, offset);
    return *swap ? swapped(value) : value;
  };
  const auto uint32At = [&](std::size_t offset) {
    const auto bits = fieldAt<std::uint32_t>(bytes, offset);
    return *swap ? swapped(bits) : bits;
  };
  const auto floatAt = [&](std::size_t offset) {
    const std::uint32_t ordered = uint32At(offset);
    float value;
    std::memcpy(&value, &ordered, sizeof value);
    return value;
  };
  NiftiHeader header;
  header.isNifti = isNiftiMagic(bytes + 344);
  header.singleFile = header.isNifti && bytes[345] == '+';
  header.otherByteOrder = *swap;
  for (std::size_t k = 0; k < header.dim.size(); ++k)
    header.dim[k] = int16At(40 + 2 * k);
  header.datatype = int16At(70);
  header.voxOffset = floatAt(108);
  header.sclSlope = floatAt(112);
  header.sclInter = floatAt(116);
  header.calMax = floatAt(124);
  header.calMin = floatAt(128);
  header.glMax = static_cast<std::int32_t>(uint32At(140));
  header.glMin = static_cast<std::int32_t>(uint32At(144));
  header.qformCode = int16At(252);
  header.sformCode = int16At(254);
  for (std::size_t k = 0; k < header.sform.size(); ++k)
    header.sform[k] = floatAt(280 + 4 * k);
  header.xyztUnits = bytes[123];
  return header;
}

bool hasUsableOrientation(const NiftiHeader &header)
{
  // 1e18 squared four times over stays far below the largest float.
  const float largest = 1.0e18f;
  if (!header.isNifti || header.sformCode <= 0)
    return true;
  return std::all_of(header.sform.begin(), header.sform.end(),
                     [&](float value) { return std::isfinite(value) && std::fabs(value) <= largest; });
}

namespace
{
bool isScaleFactor(float slope)
{
  return std::isfinite(slope) && slope != 0;
}

float finiteOrZero(float value)
{
  return std::isfinite(value) ? value : 0;
}

ValueScale spmAnalyzeScale(const NiftiHeader &header)
{
  if (isScaleFactor(header.sclSlope))
    return {header.sclSlope, finiteOrZero(header.sclInter)};
  const double storedRange = static_cast<double>(header.glMax) - header.glMin;
  // In single precision, as nibabel takes the difference of the header's
  // floats.
  const double scaledRange = header.calMax - header.calMin;
  if (storedRange == 0 || scaledRange == 0)
    return {};
  const double slope = scaledRange / storedRange;
  return {slope, header.calMin - slope * header.glMin};
}
} // namespace

ValueScale niftiValueScale(const NiftiHeader &header)
{
  if (!header.isNifti)
    return spmAnalyzeScale(header);
  return {isScaleFactor(header.sclSlope) ? header.sclSlope : 1, finiteOrZero(header.sclInter)};
}

unsigned niftiBytesPerValue(std::int16_t datatype)
{
  switch (datatype)
  {
    case 2:    // unsigned char
    case 256:  // signed char
    case 128:  // RGB, three bytes
    case 2304: // RGBA, four bytes
      return 1;
    case 4:   // short
    case 512: // unsigned short
      return 2;
    case 8:   // int
    case 768: // unsigned int
    case 16:  // float
    case 32:  // complex of two floats
      return 4;
    case 1024: // long long
    case 1280: // unsigned long long
    case 64:   // double
    case 1792: // complex of two doubles
      return 8;
    case 1536: // long double
    case 2048: // complex of two long doubles
      return 16;
    default:
      return 0;
  }
}

bool hasVoxelOffset(const NiftiHeader &header)
{
  const double offset = header.voxOffset;
  const double first = header.singleFile ? double{headerLength + extensionFlagsLength} : double{INT_MIN};
  return offset == std::floor(offset) && offset >= first && offset <= INT_MAX;
}

std::uint64_t niftiVoxelOffset(const NiftiHeader &header)
{
  return header.voxOffset > 0 ? static_cast<std::uint64_t>(header.voxOffset) : 0;
}

std::string niftiHeaderFileOf(const std::string &fileName)
{
  const std::string stem = stemOf(fileName);
  if (filenames::hasSuffix(fileName, ".img"))
    return firstExisting(stem + ".hdr", stem + ".hdr.gz");
  if (filenames::hasSuffix(fileName, ".img.gz"))
    return firstExisting(stem + ".hdr.gz", stem + ".hdr");
  return fileName;
}

std::string niftiDataFileOf(const std::string &headerFile, bool singleFile)
{
  if (singleFile)
    return headerFile;
  const std::string stem = stemOf(headerFile);
  return filenames::hasSuffix(headerFile, ".gz") ? firstExisting(stem + ".img.gz", stem + ".img")
                                      : firstExisting(stem + ".img", stem + ".img.gz");
}

} // namespace imagechecks
