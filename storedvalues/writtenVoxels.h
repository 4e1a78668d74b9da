#ifndef WRITTENVOXELS_H
#define WRITTENVOXELS_H

namespace storedvalues
{
// The key under which an image IO of this folder records, in its
// MetaDataDictionary, the share (a double from 0 to 1) of the image's
// voxels that the file holds data for; the others read as the format's
// fill value. Only IOs of formats that can leave parts of an image
// unwritten (HDF5's chunked data sets) record it. The key is the contract
// between the modules that record it and the tools that report it.
constexpr const char writtenVoxelShareKey[] = "FltWrittenVoxelShare";
} // namespace storedvalues

#endif
