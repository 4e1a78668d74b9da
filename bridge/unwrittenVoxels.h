#ifndef UNWRITTENVOXELS_H
#define UNWRITTENVOXELS_H

#include <optional>
#include <string>

namespace bridge
{

// The share (0 to 1) of the voxels of the image file that the file holds
// data for, the others reading as the format's fill value: told for HDF5
// files, whose chunks that were never written read as fill (the IO of the
// HDF5 module records it, storedvalues/hdf5ImageIO.h). Nothing for files
// without HDF5's signature, which are not probed again, and where the file
// does not tell.
std::optional<double> writtenVoxelShareOf(const std::string &fileName);

} // namespace bridge

#endif
