#include "imageGeometry.h"

#include "itkImageFileReader.h"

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
} // namespace

ImageGeometry readGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes)
{
  using Image3D = itk::Image<float, 3>;
  auto reader = itk::ImageFileReader<Image3D>::New();
  reader->SetFileName(fileName);
  reader->UpdateOutputInformation();
  const Image3D *image = reader->GetOutput();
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

void placeImage(itk::Image<float, 3> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}

void placeImage(itk::Image<float, 4> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}
