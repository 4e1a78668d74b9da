#include "headerviews/headerViews.h"

#include "filenames/fileNames.h"
#include "gradients/frameChanges.h"
#include "imagechecks/headerText.h"
#include "gradients/mrtrixTable.h"
#include "bridge/seriesNrrdHeader.h"

#include "NrrdIO.h"
#include "metaImage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace headerviews
{
namespace
{
// The FLT file's path as seen from the view's folder, the way each format
// resolves a relative data file name; folders followed through their links,
// so that ".." leads where the system would lead.
std::string dataFileSeenFrom(const std::string &viewPath, const std::string &fltFile)
{
  namespace fs = std::filesystem;
  const fs::path flt = fs::weakly_canonical(fs::absolute(fltFile).parent_path()) / fs::path(fltFile).filename();
  const fs::path viewFolder = fs::weakly_canonical(fs::absolute(viewPath).parent_path());
  const fs::path relative = flt.lexically_relative(viewFolder);
  return relative.empty() ? flt.string() : relative.string();
}

// NRRD and MRtrix headers separate words by white space.
void refuseWhiteSpace(const std::string &dataFile, const char *format)
{
  if (std::any_of(dataFile.begin(), dataFile.end(), [](unsigned char c) { return std::isspace(c); }))
    throw std::runtime_error(std::string("a ") + format + " header cannot name a data file whose path holds white space: " +
                             dataFile);
}

// Column k of the direction, scaled by the spacing of axis k: the step
// from one voxel to the next along axis k.
double step(const bridge::ImageGeometry &geometry, unsigned row, unsigned axis)
{
  return geometry.direction[row][axis] * geometry.spacing[axis];
}

// Releases teem's structures; the data pointer was never teem's.
struct NrrdHolder
{
  Nrrd *nrrd = nrrdNew();
  NrrdIoState *io = nrrdIoStateNew();
  ~NrrdHolder()
  {
    nrrdIoStateNix(io);
    nrrd->data = nullptr;
    nrrdNix(nrrd);
  }
};

std::string teemError()
{
  char *text = biffGetDone(NRRD);
  const std::string error = text ? text : "unknown error";
  free(text);
  return error;
}

// The header that "unu make -h" writes: teem's nrrdSave refuses byte
// skips on write, so the NRRD format's own writer writes the header alone.
// A 4D view then gets the space fields and keys of a 4D NRRD export.
void writeNrrdView(const std::string &writtenName, const std::string &viewPath, const std::string &dataFile,
                   const ViewedData &data)
{
  refuseWhiteSpace(dataFile, "NRRD");
  NrrdHolder holder;
  static float noData;
  std::size_t sizes[4];
  std::copy(data.sizes.begin(), data.sizes.end(), sizes);
  const unsigned dimension = static_cast<unsigned>(data.sizes.size());
  if (nrrdWrap_nva(holder.nrrd, &noData, nrrdTypeFloat, dimension, sizes) != 0)
    throw std::runtime_error(teemError());
  // ITK's NRRD writer: LPS space for a 3D image, a space of 4 dimensions
  // for a 4D one, every axis a domain.
  if (dimension == 3)
    nrrdSpaceSet(holder.nrrd, nrrdSpaceLeftPosteriorSuperior);
  else
    holder.nrrd->spaceDim = dimension;
  for (unsigned axis = 0; axis < dimension; ++axis)
  {
    holder.nrrd->axis[axis].kind = nrrdKindDomain;
    for (unsigned row = 0; row < dimension; ++row)
      holder.nrrd->axis[axis].spaceDirection[row] =
        row < 3 && axis < 3 ? step(data.geometry, row, axis) : (row == axis ? 1.0 : 0.0);
  }
  for (unsigned row = 0; row < dimension; ++row)
    holder.nrrd->spaceOrigin[row] = row < 3 ? data.geometry.origin[row] : 0.0;

  NrrdIoState *io = holder.io;
  io->format = nrrdFormatNRRD;
  io->encoding = nrrdEncodingRaw;
  io->endian = data.bigEndian ? airEndianBig : airEndianLittle;
  io->byteSkip = static_cast<long>(data.offset);
  io->detachedHeader = AIR_TRUE;
  io->skipData = AIR_TRUE;
  airArrayLenIncr(io->dataFNArr, 1);
  io->dataFN[0] = airStrdup(dataFile.c_str());

  FILE *file = std::fopen(writtenName.c_str(), "wb");
  if (!file)
    throw std::runtime_error(std::strerror(errno));
  const int failed = nrrdFormatNRRD->write(file, holder.nrrd, io);
  const bool closed = std::fclose(file) == 0;
  if (failed)
    throw std::runtime_error(teemError());
  if (!closed)
    throw std::runtime_error(std::strerror(errno));
  if (dimension == 4)
    bridge::giveSeriesNrrdHeader(writtenName, viewPath, data.geometry, bridge::seriesDwiKeysOf(data.gradientTable, data.geometry));
}

// MetaIO writes the name of the HeaderSize field but not its value (0
// whatever the header size), so the value is put into the field that it
// sets up.
class MetaImageView : public MetaImage
{
public:
  using MetaImage::MetaImage;

protected:
  void M_SetupWriteFields() override
  {
    MetaImage::M_SetupWriteFields();
    if (MET_FieldRecordType *field = MET_GetFieldRecord("HeaderSize", &m_Fields))
      field->value[0] = HeaderSize();
  }
};

void writeMetaImageView(const std::string &writtenName, const std::string &dataFile, const ViewedData &data)
{
  const int dimension = static_cast<int>(data.sizes.size());
  int sizes[4];
  float spacing[4] = {1, 1, 1, 1};
  std::copy(data.sizes.begin(), data.sizes.end(), sizes);
  std::copy(data.geometry.spacing.begin(), data.geometry.spacing.end(), spacing);
  MetaImageView image(dimension, sizes, spacing, MET_FLOAT);
  // ITK's MetaImage writer: row k of the transform matrix is the direction
  // of axis k (of a 4 x 4 identity for a 4D image), the origin is the
  // offset.
  double matrix[16];
  double offset[4] = {0, 0, 0, 0};
  for (int axis = 0; axis < dimension; ++axis)
  {
    for (int k = 0; k < dimension; ++k)
      matrix[axis * dimension + k] =
        axis < 3 && k < 3 ? data.geometry.direction[k][axis] : (axis == k ? 1.0 : 0.0);
    offset[axis] = axis < 3 ? data.geometry.origin[axis] : 0.0;
  }
  image.TransformMatrix(matrix);
  image.Offset(offset);
  image.BinaryDataByteOrderMSB(data.bigEndian);
  image.HeaderSize(static_cast<int>(data.offset));
  image.ElementDataFileName(dataFile.c_str());
  // Through a stream of the view's own, since MetaIO's Write reports a
  // header that it could not write (a full disk, a file-size limit) as
  // written.
  std::ofstream out(writtenName, std::ios::binary | std::ios::trunc);
  if (!out || !image.WriteStream(&out, false))
    throw std::runtime_error("MetaIO could not write it");
  if (!out.flush())
    throw std::runtime_error(std::strerror(errno));
}

// MRtrix's header: its transform maps voxel positions, less the voxel
// size, to scanner coordinates, which are RAS where ITK's are LPS.
void writeMrtrixView(const std::string &writtenName, const std::string &dataFile, const ViewedData &data)
{
  refuseWhiteSpace(dataFile, "MRtrix");
  std::ostringstream text;
  text.precision(17);
  const std::size_t dimension = data.sizes.size();
  text << "mrtrix image\ndim: ";
  for (std::size_t k = 0; k < dimension; ++k)
    text << (k ? "," : "") << data.sizes[k];
  text << "\nvox: " << data.geometry.spacing[0] << "," << data.geometry.spacing[1] << ","
       << data.geometry.spacing[2] << (dimension == 4 ? ",1" : "") << "\nlayout: +0,+1,+2"
       << (dimension == 4 ? ",+3" : "") << "\ndatatype: " << (data.bigEndian ? "Float32BE" : "Float32LE") << "\n";
  for (unsigned row = 0; row < 3; ++row)
  {
    const double sign = row < 2 ? -1.0 : 1.0;
    text << "transform: ";
    for (unsigned column = 0; column < 3; ++column)
      text << sign * data.geometry.direction[row][column] + 0.0 << ",";
    text << sign * data.geometry.origin[row] + 0.0 << "\n";
  }
  if (dimension == 4 && data.gradientTable)
    text << gradients::mrtrixHeaderSchemeText(gradients::scannerFromFsl(*data.gradientTable, data.geometry.direction));
  text << "file: " << dataFile << " " << data.offset << "\nEND\n";
  std::ofstream out(writtenName, std::ios::binary | std::ios::trunc);
  out << text.str();
  if (!out.flush())
    throw std::runtime_error(std::strerror(errno));
}
} // namespace

bool isViewName(const std::string &name)
{
  const std::string lower = filenames::lowerCase(name);
  return filenames::hasSuffix(lower, ".nhdr") || filenames::hasSuffix(lower, ".mhd") || filenames::hasSuffix(lower, ".mih");
}

const char *viewSuffixes()
{
  return ".nhdr (NRRD), .mhd (MetaImage) and .mih (MRtrix)";
}

namespace
{
void writeView(const std::string &writtenName, const std::string &viewPath, const ViewedData &data)
{
  const std::string dataFile = dataFileSeenFrom(viewPath, data.fltFile);
  const std::string lower = filenames::lowerCase(viewPath);
  if (filenames::hasSuffix(lower, ".nhdr"))
    writeNrrdView(writtenName, viewPath, dataFile, data);
  else if (filenames::hasSuffix(lower, ".mhd"))
    writeMetaImageView(writtenName, dataFile, data);
  else
    writeMrtrixView(writtenName, dataFile, data);
}
} // namespace

void writeViews(const ViewedData &dataSet, const std::vector<std::string> &names, bool oneView,
                const outputs::ImageStaging &staging)
{
  for (std::size_t sample = 0; sample < names.size(); ++sample)
  {
    ViewedData view = dataSet;
    if (!oneView)
    {
      view.sizes.resize(3);
      view.offset += 4 * std::uint64_t{sample} * view.sizes[0] * view.sizes[1] * view.sizes[2];
    }
    try
    {
      writeView(staging.stagedName(names[sample]), names[sample], view);
    }
    catch (const std::exception &error)
    {
      throw std::runtime_error("cannot write " + names[sample] + ": " + staging.withTargetNames(error.what()));
    }
  }
}
} // namespace headerviews
