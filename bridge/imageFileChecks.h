#ifndef IMAGEFILECHECKS_H
#define IMAGEFILECHECKS_H

#include "itkImageIOBase.h"

#include <string>

// What an image file really holds, told from its header and from the file
// itself rather than from what ITK's readers and writers report.

// Why the files behind a reader's image IO (which has read the header) do
// not hold every voxel that the header announces, in the bytes, inflated
// bytes or numbers that the format stores, for NIfTI, Analyze, NRRD,
// MetaImage, VTK, GIPL, BMP, MRC and BioRad files: "The image file NAME is
// too short: ..."; empty when they hold them all. Told before any voxel
// buffer is allocated.
std::string voxelsMissingFrom(itk::ImageIOBase *io);

// Whether the files hold every voxel; the reason why not goes to standard
// error.
bool holdsAllVoxels(itk::ImageIOBase *io);

// The first file of a freshly written image that a reader would find
// wanting (missing, not a regular file, or shorter than its header says),
// or an empty name when there is none.
std::string incompleteFileOf(const std::string &fileName);

#endif
