#ifndef IMAGEGEOMETRY_H
#define IMAGEGEOMETRY_H

#include "itkImage.h"

#include <array>
#include <cstdint>

namespace bridge
{

// Where an image lies in space: the spacing, origin and direction of its
// x, y and z axes, and the spacing of a fourth axis (a series' repetition
// time). The default is what a new ITK image has: spacing 1, origin 0, the
// identity direction.
struct ImageGeometry
{
  std::array<double, 3> spacing{1.0, 1.0, 1.0};
  std::array<double, 3> origin{0.0, 0.0, 0.0};
  // direction[row][column]: column k is the direction of axis k.
  std::array<std::array<double, 3>, 3> direction{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  double fourthSpacing = 1.0;
  // The fourth axis's unit, as NIfTI states it (see niftiTimeUnits.h);
  // 0 where the file states none or has no place for it.
  int fourthUnits = 0;
  // Read from a file whose placement is sheared (a NIfTI sform), which an
  // ITK direction cannot hold: how far, in mm, the geometry above puts the
  // file's corner voxels from where the file puts them. 0 otherwise.
  double shearLeftOut = 0.0;
};

// The geometry and the first three sizes of an image file, from its header
// alone (a 2D image has a third size of 1). A NIfTI file is placed as
// nibabel, MRtrix3 and FSL place it: by its sform when sform_code is above
// 0, else by its qform; a sheared sform gives the nearest geometry without
// shear (its columns' lengths and the rotation nearest to their
// directions) and says how far that is from it. The fourth axis's spacing
// is a 4D file's own, in its own unit. Throws
// itk::ExceptionObject when the file cannot be read, or when volume-import
// would refuse it as an input: not a regular file, a header that ITK's
// readers would overrun, fewer voxels than its header announces.
ImageGeometry readGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes);

// The same without reading a single voxel, for an image whose placement
// alone is taken: its voxels are counted only where the size of an
// uncompressed file tells them (see voxelsMissingByFileSizes), so that a
// large compressed file costs the reading of its header.
ImageGeometry readHeaderGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes);

// Places an image by the geometry; a 4D image's fourth axis takes the
// fourth spacing, and keeps origin 0 and its own direction.
void placeImage(itk::Image<float, 3> *image, const ImageGeometry &geometry);
void placeImage(itk::Image<float, 4> *image, const ImageGeometry &geometry);

} // namespace bridge

#endif
