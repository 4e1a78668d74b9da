#ifndef SERIESNRRDHEADER_H
#define SERIESNRRDHEADER_H

#include "bridge/imageGeometry.h"
#include "gradients/slicerDwiKeys.h"

#include <string>

namespace bridge
{

// The header of a 4D NRRD file of a series of 3D volumes as 3D Slicer and
// teem read it: the space left-posterior-superior (ITK's), the space
// directions and origin of the three space axes, "kinds: space space space
// list" (the samples along the fourth, list axis) and, for a diffusion
// series, the identity measurement frame and Slicer's DWMRI keys.
//
// ITK 5.2's NRRD writer cannot write that header: a 4D scalar image gets a
// four-dimensional space ("space dimension: 4", four space directions, no
// "space"), which Slicer and teem's tend do not take for a series in 3D
// space, and a vector image its list axis first as a "vector" axis. So ITK
// writes the file and its header is then replaced: every other field
// (type, sizes, endian, encoding, data file) and the data stay as ITK
// wrote them.

// Slicer's keys of the table of a series of this geometry, the table given
// in FSL's frame of its axes (fslTable.h); none without a table.
gradients::KeyValues seriesDwiKeysOf(const gradients::GradientTable *fslTable, const ImageGeometry &geometry);

// The new header of the text of ITK's (every line up to, and in an
// attached header including, the blank line before the data).
std::string seriesNrrdHeader(const std::string &itkHeader, const ImageGeometry &geometry,
                             const gradients::KeyValues &keys);

// Replaces the header of the NRRD file (the header file of a detached
// header), moving attached data to follow the new header. Throws
// std::runtime_error, "Could not write the image file TARGET: REASON".
void giveSeriesNrrdHeader(const std::string &fileName, const std::string &target, const ImageGeometry &geometry,
                          const gradients::KeyValues &keys);

} // namespace bridge

#endif
