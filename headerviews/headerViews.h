#ifndef HEADERVIEWS_H
#define HEADERVIEWS_H

#include "gradients/gradientTable.h"
#include "bridge/imageGeometry.h"
#include "outputs/imageStaging.h"

#include <cstdint>
#include <string>
#include <vector>

// Header views: detached headers that point into the data section of an
// FLT file instead of copying it, so that teem, 3D Slicer, ITK and MRtrix3
// read the FLT file where it lies. Written in a time that does not grow
// with the file, since no value is read or written. A view follows its FLT
// file: moving it breaks the view, rewriting it changes what the view
// shows.
//
//   .nhdr  NRRD, through teem's NrrdIO as ITK carries it ("data file",
//          "byte skip", "endian")
//   .mhd   MetaImage, through ITK's MetaIO ("ElementDataFile",
//          "HeaderSize", "BinaryDataByteOrderMSB")
//   .mih   MRtrix, written here, since no library at hand writes it
//          ("file: NAME OFFSET", "datatype: Float32BE")
//
// Each names the FLT file relative to its own folder, as the formats
// resolve it, and lays out the geometry as ITK's writers write it for an
// exported image: the same spacing, origin and direction, LPS in NRRD and
// MetaImage, RAS in MRtrix's transform. A 4D NRRD view has the header of a
// 4D NRRD export (seriesNrrdHeader.h): the space axes and a list axis and,
// for a diffusion series, Slicer's DWMRI keys; a 4D MRtrix view gives the
// gradient table as MRtrix's dw_scheme lines.
namespace headerviews
{
// Whether the name's suffix is one of the view formats above.
bool isViewName(const std::string &name);

// The suffixes of the view formats, for messages.
const char *viewSuffixes();

// The data that a view shows: a volume or a series of volumes of floats
// in an FLT file, from a byte offset on.
struct ViewedData
{
  std::string fltFile;              // as the user named it
  std::vector<std::uint32_t> sizes; // x, y, z, and the samples for a 4D view
  std::uint64_t offset = 0;         // of the first value in the file
  bool bigEndian = true;
  bridge::ImageGeometry geometry;           // of the first three axes
  // The diffusion gradient table of the samples, in FSL's frame of the
  // geometry's axes (fslTable.h), or null; 4D views carry it.
  const gradients::GradientTable *gradientTable = nullptr;
};

// Writes the views of a data set under the names that imageNamesOf gives
// for it, into the staging that was made for them: one view of the whole
// data set when 'oneView' is set, one 3D view of each sample otherwise.
// Throws std::runtime_error, "cannot write NAME: REASON", when a view
// cannot be written; the staging then puts none in place.
void writeViews(const ViewedData &dataSet, const std::vector<std::string> &names, bool oneView,
                const outputs::ImageStaging &staging);
} // namespace headerviews

#endif
