#include "imageGeometry.h"

#include "filesUnsafeToRead.h"
#include "imageFileChecks.h"
#include "imageIOModules.h"

#include "itkImageFileReader.h"
#include "itkMacro.h"

namespace
{
template <typename TImage>
void placeImageOf(TImage *image, const ImageGeometry &geometry)
{
  auto spacing = image->GetSpacing();
  auto origin = image->GetOrigin();
  auto direction = image->GetDirection();
  for (unsigned row = 0; row < 3; ++row)
  {
    spacing[row] = geometry.spacing[row];
    origin[row] = geometry.origin[row];
    for (unsigned column = 0; column < 3; ++column)
      direction[row][column] = geometry.direction[row][column];
  }
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  image->SetDirection(direction);
}
// The geometry of the first three axes of the file, read as an image of
// TImage's dimension, from its header alone.
template <typename TImage>
ImageGeometry geometryOfFirstThreeAxes(const char *fileName, itk::ImageIOBase *imageIO,
                                       std::array<std::uint64_t, 3> &sizes)
{
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->SetImageIO(imageIO);
  reader->UpdateOutputInformation();
  const TImage *image = reader->GetOutput();
  ImageGeometry geometry;
  for (unsigned row = 0; row < 3; ++row)
  {
    sizes[row] = image->GetLargestPossibleRegion().GetSize()[row];
    geometry.spacing[row] = image->GetSpacing()[row];
    geometry.origin[row] = image->GetOrigin()[row];
    for (unsigned column = 0; column < 3; ++column)
      geometry.direction[row][column] = image->GetDirection()[row][column];
  }
  return geometry;
}

// An image whose voxels are never read gets every check of an input all the
// same: its header is read by the same readers, which a FIFO blocks and a
// hostile header overruns, and a file that holds less than its header
// announces is no image to copy a placement from.
void refuseUnreadable(itk::ImageIOBase *imageIO)
{
  const std::string missing = voxelsMissingFrom(imageIO);
  if (!missing.empty())
    throw itk::ExceptionObject(__FILE__, __LINE__, missing, ITK_LOCATION);
}
} // namespace

ImageGeometry readGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes)
{
  refuseFilesUnsafeToRead(fileName);
  // A 4D image read as 3D loses its direction (ITK falls back to the
  // identity when it cuts the 4 x 4 matrix), so it is read as 4D and the
  // first three axes are taken from there.
  itk::ImageIOBase::Pointer imageIO = createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (imageIO)
  {
    imageIO->SetFileName(fileName);
    imageIO->ReadImageInformation();
    refuseUnreadable(imageIO);
    if (imageIO->GetNumberOfDimensions() >= 4)
      return geometryOfFirstThreeAxes<itk::Image<float, 4>>(fileName, imageIO, sizes);
  }
  return geometryOfFirstThreeAxes<itk::Image<float, 3>>(fileName, imageIO, sizes);
}

void placeImage(itk::Image<float, 3> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}

void placeImage(itk::Image<float, 4> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}
