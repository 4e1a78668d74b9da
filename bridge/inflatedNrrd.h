#ifndef INFLATEDNRRD_H
#define INFLATEDNRRD_H

#include "descriptors/fileDescriptor.h"

#include "itkImageIOBase.h"

namespace bridge
{

// The image of a NRRD file of bzip2-compressed data (teem's "unu save -e
// bz2"), ready to be read. ITK 5.2's NRRD reader reads the header of such
// a file but not its data: its NrrdIO is built without bzip2. So the data
// are inflated into an unnamed temporary file, and the header is given
// again as a detached header of those raw data, which ITK's reader then
// reads as it reads any NRRD file: axes, byte order and components alike.
// Both files go with the object.
class InflatedNrrd
{
public:
  // Whether the image behind the IO (which has read the header) is one.
  static bool isNeededFor(itk::ImageIOBase &io);

  // Inflates the data of the image behind the IO, which its files were
  // found to hold; throws itk::ExceptionObject when they no longer do, or
  // when the temporary file cannot be written.
  explicit InflatedNrrd(itk::ImageIOBase &io);

  // The IO that reads the image, its header read.
  itk::ImageIOBase &io() const { return *m_io; }

private:
  descriptors::FileDescriptor m_data;
  descriptors::FileDescriptor m_header;
  itk::ImageIOBase::Pointer m_io;
};

} // namespace bridge

#endif
