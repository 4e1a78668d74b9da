#ifndef IMAGEFILECHECKS_H
#define IMAGEFILECHECKS_H

#include "itkImageIOBase.h"

#include <string>

// What an image file really holds, told from its header and its size
// rather than from what ITK's readers and writers report.

// Whether the file behind a reader's image IO (which has read the header)
// holds every voxel that the header announces. A file cut short is
// reported on standard error and refused before any voxel is read.
bool holdsAllVoxels(itk::ImageIOBase *io);

// The first file of a freshly written image that a reader would find
// wanting (missing, not a regular file, or shorter than its header says),
// or an empty name when there is none.
std::string incompleteFileOf(const std::string &fileName);

#endif
