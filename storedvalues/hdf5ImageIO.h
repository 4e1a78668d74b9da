#ifndef HDF5IMAGEIO_H
#define HDF5IMAGEIO_H

#include "itkHDF5ImageIO.h"

namespace storedvalues
{
// ITK's HDF5 image IO, which also records, under writtenVoxelShareKey
// (writtenVoxels.h), the share of the image's voxels that the file holds
// data for. HDF5 leaves the chunks of a data set that were never written
// unallocated and reads them as its fill value, so that a file of a few
// kilobytes can stand for gigabytes of fill: valid, and read as it is, but
// worth a word to the user.
//
// It keeps the class name of ITK's IO, which it stands in for, so that
// ITK's messages and the format's name are those of ITK's IO.
class Hdf5ImageIO : public itk::HDF5ImageIO
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(Hdf5ImageIO);
  using Self = Hdf5ImageIO;
  using Superclass = itk::HDF5ImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  // ITK's header, and the share of written voxels where HDF5 tells it.
  void ReadImageInformation() override;

protected:
  Hdf5ImageIO() = default;
  ~Hdf5ImageIO() override = default;
};

// Registers the IO above in place of ITK's HDF5 image IO.
void registerHdf5ImageIOFactory();
} // namespace storedvalues

#endif
