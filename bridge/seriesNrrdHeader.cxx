/*
 * Rewrites the header of an NRRD file in place, so that it describes three space axes and a fourth
 * axis that is a list, with optional diffusion keys. giveSeriesNrrdHeader reads the old header
 * text, builds the new one from it, moves the data to where the new header will end, and only then
 * writes that header at the start. In another order, a longer header would overwrite the first
 * data bytes. Whether there are keys also decides the version line and the measurement frame.
 */
#include "bridge/seriesNrrdHeader.h"

#include "descriptors/fileDescriptor.h"
#include "gradients/frameChanges.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge
{

namespace
{
// The fields that describe the space, which the new header gives anew;
// key/value pairs (KEY:=VALUE) go too.
bool describesSpace(const std::string &line)
{
  // Each entry is compared with the start of the line, colon included, so "space:" does not cover
  // "space directions:".
  static const char *const fields[] = {"space:", "space dimension:", "space directions:", "space origin:",
                                       "space units:", "kinds:", "measurement frame:"};
  return line.find(":=") != std::string::npos ||
         std::any_of(std::begin(fields), std::end(fields),
                     [&](const char *field) { return line.compare(0, std::strlen(field), field) == 0; });
}

// The shortest text that reads back as the same double; a negative zero
// (of a rotated axis) is written as 0.
std::string exactNumber(double value)
{
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the text fits.
  char text[32];
  // Adding 0.0 changes -0.0 to 0.0 and leaves other numbers as they are.
  const auto result = std::to_chars(std::begin(text), std::end(text), value + 0.0);
  return std::string(text, result.ptr);
}

std::string vectorText(const std::array<double, 3> &vector)
{
  return "(" + exactNumber(vector[0]) + "," + exactNumber(vector[1]) + "," + exactNumber(vector[2]) + ")";
}

std::string spaceFields(const ImageGeometry &geometry, bool measurementFrame)
{
  std::string fields = "space: left-posterior-superior\nspace directions:";
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    // An axis's vector is its column of the direction matrix times its spacing: column (0,-1,0)
    // with spacing 2.5 gives (0,-2.5,0).
    std::array<double, 3> direction{};
    for (unsigned row = 0; row < 3; ++row)
      direction[row] = geometry.direction[row][axis] * geometry.spacing[axis];
    fields += " " + vectorText(direction);
  }
  // The fourth axis has no direction in space, hence "none" and "list". The four entries fit only
  // an image of four axes with the samples last.
  fields += " none\nkinds: space space space list\nspace origin: " + vectorText(geometry.origin) + "\n";
  if (measurementFrame)
    fields += "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n";
  return fields;
}

// Takes the error number as an argument, since a file that ends early sets no errno and closing
// returns its error as a value.
std::runtime_error writeFailure(const std::string &target, int error)
{
  return std::runtime_error("Could not write the image file " + target + ": " + std::strerror(error));
}

void readWhole(int file, char *into, std::size_t bytes, off_t offset, const std::string &target)
{
  for (std::size_t done = 0; done < bytes;)
  {
    // A read may give fewer bytes than asked for, so the loop carries on behind those it has.
    const ssize_t count = pread(file, into + done, bytes - done, offset + static_cast<off_t>(done));
    if (count <= 0)
      throw writeFailure(target, count == 0 ? EIO : errno);
    done += static_cast<std::size_t>(count);
  }
}

void writeWhole(int file, const char *from, std::size_t bytes, off_t offset, const std::string &target)
{
  for (std::size_t done = 0; done < bytes;)
  {
    // A write may also be partial, and the next round continues from the first byte not yet
    // written.
    const ssize_t count = pwrite(file, from + done, bytes - done, offset + static_cast<off_t>(done));
    if (count < 0)
      throw writeFailure(target, errno);
    done += static_cast<std::size_t>(count);
  }
}

// The header's text: up to the blank line that ends an attached header,
// or the whole file, a detached header.
std::string headerText(int file, const std::string &target)
{
  std::string text;
  char block[4096];
  for (off_t offset = 0;; offset += static_cast<off_t>(sizeof block))
  {
    const ssize_t count = pread(file, block, sizeof block, offset);
    if (count < 0)
      throw writeFailure(target, errno);
    text.append(block, static_cast<std::size_t>(count));
    // Searches all the text gathered so far, so a blank line split between two blocks is still
    // found. Both line breaks are kept, which makes the text's size the offset of the first data
    // byte.
    const std::string::size_type end = text.find("\n\n");
    if (end != std::string::npos)
      return text.substr(0, end + 2);
    if (count == 0)
      return text;
  }
}

// Moves the bytes from 'from' to the end of the file so that they begin
// at 'to', back to front when they move towards the end, and cuts what
// is left behind them.
void moveTail(int file, off_t from, off_t to, const std::string &target)
{
  struct stat info;
  if (fstat(file, &info) != 0)
    throw writeFailure(target, errno);
  // For a detached header the old text is the whole file, so the length is 0: nothing is copied,
  // and only the cut below can apply.
  const off_t length = info.st_size - from;
  if (to == from)
    return;
  // Blocks of 4 MiB keep the memory needed independent of the size of the data.
  const off_t blockSize = 4 << 20;
  std::unique_ptr<char[]> block(new char[blockSize]);
  for (off_t moved = 0; moved < length;)
  {
    const off_t count = std::min(blockSize, length - moved);
    // A tail of 10 MiB that moves towards the end is copied from 6, 2 and then 0 MiB; one that
    // moves forward from 0, 4 and then 8. Either way no write covers bytes still to be read.
    const off_t start = to > from ? length - moved - count : moved;
    readWhole(file, block.get(), static_cast<std::size_t>(count), from + start, target);
    writeWhole(file, block.get(), static_cast<std::size_t>(count), to + start, target);
    moved += count;
  }
  // Moving towards the end lengthens the file by the writes themselves; only a move towards the
  // start leaves old bytes behind the tail.
  if (to < from && ftruncate(file, to + length) != 0)
    throw writeFailure(target, errno);
}
} // namespace

// Without a table the keys are empty, which makes seriesNrrdHeader keep the old version line and
// leave out the measurement frame. Otherwise the table is converted with the image's direction
// first, to agree with the identity frame that the header states.
gradients::KeyValues seriesDwiKeysOf(const gradients::GradientTable *fslTable, const ImageGeometry &geometry)
{
  if (!fslTable)
    return {};
  return gradients::slicerDwiKeysOf(gradients::worldFromFsl(*fslTable, geometry.direction));
}

std::string seriesNrrdHeader(const std::string &itkHeader, const ImageGeometry &geometry,
                             const gradients::KeyValues &keys)
{
  std::istringstream lines(itkHeader);
  std::string header;
  std::string line;
  // The measurement frame came with NRRD0005, which gives its vectors as
  // the columns of the matrix.
  if (std::getline(lines, line))
    header = (keys.empty() ? line : "NRRD0005") + "\n";
  bool attached = false;
  while (std::getline(lines, line))
  {
    if (line.empty())
    {
      // Remembered so that an attached header gets its blank line back after the keys, while a
      // detached one ends without it.
      attached = true;
      break;
    }
    if (describesSpace(line))
      continue;
    header += line + "\n";
    // NRRD wants the dimension stated before any field given per axis, and the sizes line already
    // follows it, so the space fields go right behind. A header without a sizes line would get
    // none.
    if (line.compare(0, 6, "sizes:") == 0)
      header += spaceFields(geometry, !keys.empty());
  }
  // The old pairs were dropped above, so none is left beside a new one of the same key.
  for (const auto &[key, value] : keys)
    header += key + ":=" + value + "\n";
  return attached ? header + "\n" : header;
}

// The file opened is fileName; target only names the image in error messages.
void giveSeriesNrrdHeader(const std::string &fileName, const std::string &target, const ImageGeometry &geometry,
                          const gradients::KeyValues &keys)
{
  descriptors::FileDescriptor file(open(fileName.c_str(), O_RDWR | O_CLOEXEC));
  if (!file.isOpen())
    throw writeFailure(target, errno);
  const std::string itkHeader = headerText(file.get(), target);
  const std::string header = seriesNrrdHeader(itkHeader, geometry, keys);
  // If the header grows from 300 to 450 bytes, the data move from offset 300 to 450 before the new
  // text is written at 0.
  moveTail(file.get(), static_cast<off_t>(itkHeader.size()), static_cast<off_t>(header.size()), target);
  writeWhole(file.get(), header.data(), header.size(), 0, target);
  // Closing can be the first call to report a failed write, on a network file system for one, so
  // its result counts as well.
  if (const int error = file.close())
    throw writeFailure(target, error);
}

} // namespace bridge
