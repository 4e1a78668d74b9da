/*
 * Turns the small image that ITK wrote with one voxel per volume into the full-size image files.
 * writeSamplesBehindHeader finds where that image keeps its voxels, loads its files, cuts off
 * their voxels, patches the three volume sizes in the header and writes the samples behind it,
 * plain or gzip-compressed. The one-voxel files must already exist under the name that
 * oneVoxelNameOf gives, and the sizes should have passed writtenSampleBySample, since nothing
 * later checks them against the format's limits. A header that lacks the expected sizes of 1 stops
 * the work before an output file is opened.
 */
#include "bridge/streamedImages.h"

#include "descriptors/descriptorStream.h"
#include "descriptors/fileDescriptor.h"
#include "filenames/fileNames.h"
#include "iomodules/imageIOModules.h"
#include "fltfile/myendian.h"
#include "imagechecks/storedData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace bridge
{

namespace
{
const std::string gzipSuffix = ".gz";

// The largest size that the format's header holds.
std::uint64_t largestSizeIn(const std::string &format)
{
  if (format == "Nifti")
    return 32767;
  if (format == "Gipl")
    return 65535;
  if (format == "Nrrd" || format == "Meta")
    return UINT32_MAX;
  // No size is both at least 1 and at most 0, so writtenSampleBySample refuses every other format.
  return 0;
}

[[noreturn]] void throwSystemError(int error)
{
  throw std::system_error(error, std::generic_category());
}

std::string contentOf(const std::string &file)
{
  const descriptors::FileDescriptor input(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.isOpen())
    throwSystemError(errno);
  std::string content;
  char piece[65536];
  // A read interrupted by a signal gives -1 with EINTR: it appends zero bytes and the loop tries
  // again. Only a result of 0, the end of the file, ends the loop.
  for (ssize_t got; (got = read(input.get(), piece, sizeof piece)) != 0;)
  {
    if (got < 0 && errno != EINTR)
      throwSystemError(errno);
    content.append(piece, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  return content;
}

// The header was written by ITK for volumes of one voxel: anything else
// where the sizes should be means that ITK's writer changed.
[[noreturn]] void throwUnexpectedHeader(const std::string &format)
{
  throw std::logic_error("ITK's " + format + " writer wrote a header of another form than the one expected");
}

// Binary sizes: 16-bit fields at 'offset', in the machine's byte order
// (NIfTI, as ITK writes it) or big-endian (GIPL).
void setBinarySizes(std::string &header, const std::string &format, std::size_t offset, bool bigEndian,
                    const std::vector<std::uint32_t> &sizes)
{
  // Three fields of two bytes each: for NIfTI, bytes 42 to 47.
  if (header.size() < offset + 6)
    throwUnexpectedHeader(format);
  for (unsigned k = 0; k < 3; ++k)
  {
    unsigned char *field = reinterpret_cast<unsigned char *>(&header[offset + 2 * k]);
    const auto bytesOf = [bigEndian](std::uint16_t value, unsigned char *bytes) {
      if (bigEndian)
      {
        bytes[0] = static_cast<unsigned char>(value >> 8);
        bytes[1] = static_cast<unsigned char>(value);
      }
      else
        std::memcpy(bytes, &value, 2);
    };
    // Each field must hold 1 in the expected byte order before it is overwritten, so a header in
    // the other order, where these bytes read as 256, is refused rather than corrupted.
    unsigned char one[2];
    bytesOf(1, one);
    if (std::memcmp(field, one, 2) != 0)
      throwUnexpectedHeader(format);
    // The cast loses nothing for sizes within largestSizeIn's limits.
    bytesOf(static_cast<std::uint16_t>(sizes[k]), field);
  }
}

// Text sizes: the line that begins with 'field' and "1 1 1".
void setTextSizes(std::string &header, const std::string &format, const std::string &field,
                  const std::vector<std::uint32_t> &sizes)
{
  // The newline in front ties the match to the start of a line, so a longer field name that merely
  // ends in this one is not taken.
  const std::string oneVoxel = "\n" + field + "1 1 1";
  const std::string::size_type at = header.find(oneVoxel);
  const std::string::size_type end = at + oneVoxel.size();
  // The third 1 must be a whole number: a space (a sample count follows) or a line end may come
  // next, but "1 1 12" is refused.
  if (at == std::string::npos || end >= header.size() || (header[end] != ' ' && header[end] != '\n'))
    throwUnexpectedHeader(format);
  // Only the three volume sizes change: with sizes 128, 128, 60 and 30, "sizes: 1 1 1 30" becomes
  // "sizes: 128 128 60 30". The header may grow, which is harmless as the samples are written
  // after it.
  header.replace(at, oneVoxel.size(),
                 "\n" + field + std::to_string(sizes[0]) + " " + std::to_string(sizes[1]) + " " +
                   std::to_string(sizes[2]));
}

void setVolumeSizes(std::string &header, const std::string &format, const std::vector<std::uint32_t> &sizes)
{
  if (format == "Nifti")
    setBinarySizes(header, format, 42, false, sizes); // dim[1], dim[2], dim[3]
  else if (format == "Gipl")
    setBinarySizes(header, format, 0, true, sizes);
  else if (format == "Nrrd")
    setTextSizes(header, format, "sizes: ", sizes);
  else if (format == "Meta")
    setTextSizes(header, format, "DimSize = ", sizes);
  else
    throwUnexpectedHeader(format);
}

// Where the one-voxel image keeps its voxels: the file and the header
// bytes before them in that file.
struct VoxelPlace
{
  std::string file;
  std::uint64_t offset;
  std::string format;
};

VoxelPlace voxelPlaceOf(const std::string &oneVoxelImage)
{
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(oneVoxelImage, itk::IOFileModeEnum::ReadMode);
  if (!io)
    throwUnexpectedHeader("image");
  io->SetFileName(oneVoxelImage);
  io->ReadImageInformation();
  const std::string ioClass = io->GetNameOfClass();
  // "NiftiImageIO" gives "Nifti", the form of name that setVolumeSizes compares.
  const std::string format = ioClass.substr(0, ioClass.size() - std::strlen("ImageIO"));
  const std::optional<imagechecks::StoredData> data = imagechecks::storedDataOf(*io);
  // With raw data in one file and nothing to skip, the offset alone tells where the header bytes
  // end.
  if (!data || data->encoding != imagechecks::DataEncoding::Raw || data->files.size() != 1 || data->skip != 0 ||
      data->linesToSkip != 0)
    throwUnexpectedHeader(format);
  return {data->files[0], data->offset, format};
}

bool sameFileName(const std::string &a, const std::string &b)
{
  // Folders are left out of the comparison, so two spellings of the same folder do not matter.
  return std::filesystem::path(a).filename() == std::filesystem::path(b).filename();
}

// A file of the image, written plain or compressed.
class ImageFileOutput
{
public:
  ImageFileOutput(int descriptor, bool compressed, const compression::GzipSettings &gzip)
  {
    if (compressed)
      m_gzip.emplace(descriptor, gzip);
    else
      m_plain.emplace(descriptor);
  }

  void write(const void *bytes, std::size_t count)
  {
    if (m_gzip)
      return m_gzip->write(bytes, count);
    const auto length = static_cast<std::streamsize>(count);
    if (m_plain->sputn(static_cast<const char *>(bytes), length) != length)
      throwSystemError(m_plain->error());
  }

  void finish()
  {
    if (m_gzip)
      return m_gzip->finish();
    if (m_plain->pubsync() != 0)
      throwSystemError(m_plain->error());
  }

private:
  // The constructor fills exactly one of the two; write and finish choose by whether m_gzip is
  // set.
  std::optional<descriptors::DescriptorOutputBuffer> m_plain;
  std::optional<compression::GzipWriter> m_gzip;
};
} // namespace

bool writtenSampleBySample(const std::string &format, const std::vector<std::uint32_t> &sizes)
{
  const std::uint64_t largest = largestSizeIn(format);
  return std::all_of(sizes.begin(), sizes.end(),
                     [largest](std::uint32_t size) { return size >= 1 && size <= largest; });
}

bool isGzipName(const std::string &fileName)
{
  return filenames::hasSuffix(fileName, gzipSuffix);
}

std::string oneVoxelNameOf(const std::string &stagedName)
{
  return isGzipName(stagedName) ? stagedName.substr(0, stagedName.size() - gzipSuffix.size()) : stagedName;
}

void writeSamplesBehindHeader(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                              const std::string &stagedName, const compression::GzipSettings &gzip, float *scratch,
                              const SampleProgress &progress)
{
  const std::string oneVoxelImage = oneVoxelNameOf(stagedName);
  const VoxelPlace voxels = voxelPlaceOf(oneVoxelImage);
  const std::vector<std::string> sources = filenames::filesOfImage(oneVoxelImage);
  // Sources and targets are matched by index: file i of the one-voxel image becomes file i of the
  // staged one.
  const std::vector<std::string> targets = filenames::filesOfImage(stagedName);
  // Each file's bytes before the voxels: the header is in the data file
  // itself, or in a file of its own.
  std::vector<std::string> heads;
  std::size_t voxelFile = sources.size();
  for (std::size_t i = 0; i < sources.size(); ++i)
  {
    // Every source is read before any target is opened: for a name without ".gz" they are the same
    // files, and O_TRUNC would empty them.
    heads.push_back(contentOf(sources[i]));
    if (sameFileName(sources[i], voxels.file))
    {
      voxelFile = i;
      heads[i].resize(voxels.offset);
    }
  }
  if (voxelFile == sources.size() || sources.size() > 2)
    throwUnexpectedHeader(voxels.format);
  // With two files the indices are 0 and 1, so 1 - voxelFile is the header's.
  setVolumeSizes(heads.size() == 1 ? heads[0] : heads[1 - voxelFile], voxels.format, sizes);

  const std::uint32_t sampleCount = sizes.size() == 4 ? sizes[3] : 1;
  // Widened before multiplying: 2048 x 2048 x 1024 is 2^32, which would wrap to 0 in 32 bits.
  const std::size_t voxelCount = std::size_t{sizes[0]} * sizes[1] * sizes[2];
  // ITK writes the voxels in the machine's byte order, but GIPL's always
  // big-endian.
  const bool swapped = voxels.format == "Gipl" && isThisMachineLittleEndian();
  const auto sampleInFileOrder = [&](std::uint32_t j) {
    const float *values = samples(j, scratch);
    if (!swapped)
      return values;
    // The source may return memory of its own instead of scratch; the values are copied first so
    // that the swap never alters them.
    if (values != scratch)
      std::copy_n(values, voxelCount, scratch);
    swapEachFloat(scratch, voxelCount);
    return const_cast<const float *>(scratch);
  };
  for (std::size_t i = 0; i < targets.size(); ++i)
  {
    descriptors::FileDescriptor target(open(targets[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!target.isOpen())
      throwSystemError(errno);
    ImageFileOutput output(target.get(), isGzipName(targets[i]), gzip);
    output.write(heads[i].data(), heads[i].size());
    // Only the file that holds the voxels gets samples; a separate header file ends after its
    // head.
    for (std::uint32_t j = 0; i == voxelFile && j < sampleCount; ++j)
    {
      output.write(sampleInFileOrder(j), voxelCount * sizeof(float));
      if (progress)
        progress(j + 1, sampleCount);
    }
    // Pending bytes must go out while the descriptor is still open, and the close is checked too,
    // so a late write error is not lost.
    output.finish();
    if (const int error = target.close())
      throwSystemError(error);
    // Equal names mean that the source was overwritten and is now the result, so only the
    // leftovers of a gzip name are removed.
    if (sources[i] != targets[i])
      unlink(sources[i].c_str());
  }
}

} // namespace bridge
