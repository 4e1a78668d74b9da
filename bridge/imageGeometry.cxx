#include "bridge/imageGeometry.h"

#include "imagechecks/filesUnsafeToRead.h"
#include "imagechecks/imageFileChecks.h"
#include "iomodules/imageIOModules.h"
#include "imagechecks/niftiHeader.h"
#include "bridge/niftiTimeUnits.h"

#include "itkImageFileReader.h"
#include "itkMacro.h"
#include "vnl/algo/vnl_svd.h"
#include "vnl/vnl_matrix.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace bridge
{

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
  if (TImage::ImageDimension > 3)
    spacing[3] = geometry.fourthSpacing;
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
  if (TImage::ImageDimension > 3)
    geometry.fourthSpacing = image->GetSpacing()[3];
  return geometry;
}

// An affine placement in ITK's world (LPS): voxel index (i, j, k, 1) to
// point. affine[row][column].
using Affine = std::array<std::array<double, 4>, 3>;

Affine affineOf(const ImageGeometry &geometry)
{
  Affine affine{};
  for (unsigned row = 0; row < 3; ++row)
  {
    for (unsigned column = 0; column < 3; ++column)
      affine[row][column] = geometry.direction[row][column] * geometry.spacing[column];
    affine[row][3] = geometry.origin[row];
  }
  return affine;
}

// A NIfTI file's sform when it is the placement in use (sform_code above
// 0), turned from NIfTI's RAS world into ITK's LPS one. ITK 5.2's reader
// takes the qform instead wherever qform_code is above 0 as well, so that a
// scan whose two forms differ lands elsewhere than nibabel, MRtrix3 and FSL
// put it.
std::optional<Affine> sformInUse(const std::optional<imagechecks::NiftiHeader> &header)
{
  if (!header || !header->isNifti || header->sformCode <= 0)
    return std::nullopt;
  Affine affine{};
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned column = 0; column < 4; ++column)
      affine[row][column] = (row < 2 ? -1.0 : 1.0) * header->sform[4 * row + column];
  return affine;
}

// The geometry nearest to an affine placement: each axis's spacing is the
// length of its column, and the direction the rotation nearest to the
// columns' directions (the orthogonal factor of their polar decomposition,
// as the NIfTI library turns a sform into a qform). Exact for an affine
// without shear. None for an affine that collapses an axis.
std::optional<ImageGeometry> nearestGeometry(const Affine &affine)
{
  ImageGeometry geometry;
  vnl_matrix<double> directions(3, 3);
  for (unsigned column = 0; column < 3; ++column)
  {
    const double length = std::hypot(affine[0][column], affine[1][column], affine[2][column]);
    if (!(length > 0))
      return std::nullopt;
    geometry.spacing[column] = length;
    for (unsigned row = 0; row < 3; ++row)
      directions(row, column) = affine[row][column] / length;
  }
  vnl_svd<double> svd(directions);
  if (svd.rank() < 3)
    return std::nullopt;
  const vnl_matrix<double> rotation = svd.U() * svd.V().transpose();
  for (unsigned row = 0; row < 3; ++row)
  {
    geometry.origin[row] = affine[row][3];
    for (unsigned column = 0; column < 3; ++column)
      geometry.direction[row][column] = rotation(row, column);
  }
  return geometry;
}

// The largest distance between the points where two placements put the
// corner voxels of an image of the given sizes: the largest anywhere in
// the image, since placements are affine.
double largestCornerDistance(const Affine &one, const Affine &other, const std::array<std::uint64_t, 3> &sizes)
{
  double largest = 0;
  for (unsigned corner = 0; corner < 8; ++corner)
  {
    std::array<double, 4> index{1, 1, 1, 1};
    for (unsigned axis = 0; axis < 3; ++axis)
      index[axis] = (corner >> axis & 1) && sizes[axis] > 0 ? static_cast<double>(sizes[axis] - 1) : 0.0;
    double squares = 0;
    for (unsigned row = 0; row < 3; ++row)
    {
      double difference = 0;
      for (unsigned column = 0; column < 4; ++column)
        difference += (one[row][column] - other[row][column]) * index[column];
      squares += difference * difference;
    }
    largest = std::max(largest, std::sqrt(squares));
  }
  return largest;
}

// The first three axes placed by the sform where it is in use.
ImageGeometry placedBySform(ImageGeometry geometry, const Affine &sform, const std::array<std::uint64_t, 3> &sizes)
{
  const std::optional<ImageGeometry> nearest = nearestGeometry(sform);
  if (!nearest)
    return geometry;
  geometry.spacing = nearest->spacing;
  geometry.origin = nearest->origin;
  geometry.direction = nearest->direction;
  // Rounding alone leaves far less than a micrometre.
  const double distance = largestCornerDistance(affineOf(geometry), sform, sizes);
  geometry.shearLeftOut = distance > 1e-6 ? distance : 0.0;
  return geometry;
}

// Why the files of an image whose header the IO has read cannot hold its
// voxels; empty when they can.
using VoxelCheck = std::string (*)(itk::ImageIOBase *);

// An image whose voxels are never read gets every check of an input all the
// same: its header is read by the same readers, which a FIFO blocks and a
// hostile header overruns, and a file that holds less than its header
// announces is no image to copy a placement from.
void refuseUnreadable(itk::ImageIOBase *imageIO, VoxelCheck voxelsMissing)
{
  const std::string missing = voxelsMissing(imageIO);
  if (!missing.empty())
    throw itk::ExceptionObject(__FILE__, __LINE__, missing, ITK_LOCATION);
}

// ITK 5.2's NIfTI reader refuses a sheared sform in use beside no qform
// (qform_code 0), "ITK only supports orthonormal direction cosines", which
// is what nibabel writes for any sheared affine; nibabel, MRtrix3 and FSL
// place the image by that sform, and so does readGeometryOf. The refusal
// of a file placed by its sform alone is passed over: the reader has taken
// the sizes and the type of the voxels before it looks at the orientation,
// and a header that it could not take leaves no dimensions, which the
// checks refuse.
void readInformation(itk::ImageIOBase *imageIO, bool placedBySformAlone)
{
  try
  {
    imageIO->ReadImageInformation();
  }
  catch (itk::ExceptionObject &)
  {
    if (!placedBySformAlone)
      throw;
  }
}

// The sizes and the fourth axis's spacing that the IO has read, for a file
// that its sform places.
ImageGeometry sizesReadBy(const itk::ImageIOBase &imageIO, std::array<std::uint64_t, 3> &sizes)
{
  const unsigned axes = imageIO.GetNumberOfDimensions();
  for (unsigned axis = 0; axis < 3; ++axis)
    sizes[axis] = axis < axes ? imageIO.GetDimensions(axis) : 1;
  ImageGeometry geometry;
  if (axes > 3)
    geometry.fourthSpacing = imageIO.GetSpacing(3);
  return geometry;
}

// The geometry as ITK's reader gives it, from the header alone.
ImageGeometry geometryReadByITK(const char *fileName, itk::ImageIOBase *imageIO, std::array<std::uint64_t, 3> &sizes,
                                VoxelCheck voxelsMissing, bool placedBySformAlone)
{
  // A 4D image read as 3D loses its direction (ITK falls back to the
  // identity when it cuts the 4 x 4 matrix), so it is read as 4D and the
  // first three axes are taken from there.
  if (imageIO)
  {
    imageIO->SetFileName(fileName);
    readInformation(imageIO, placedBySformAlone);
    refuseUnreadable(imageIO, voxelsMissing);
    if (placedBySformAlone)
      return sizesReadBy(*imageIO, sizes);
    if (imageIO->GetNumberOfDimensions() >= 4)
      return geometryOfFirstThreeAxes<itk::Image<float, 4>>(fileName, imageIO, sizes);
  }
  return geometryOfFirstThreeAxes<itk::Image<float, 3>>(fileName, imageIO, sizes);
}

ImageGeometry geometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes, VoxelCheck voxelsMissing)
{
  imagechecks::refuseFilesUnsafeToRead(fileName);
  const itk::ImageIOBase::Pointer imageIO = iomodules::createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (!imageIO || std::string(imageIO->GetNameOfClass()) != "NiftiImageIO")
    return geometryReadByITK(fileName, imageIO, sizes, voxelsMissing, false);
  const std::optional<imagechecks::NiftiHeader> header = imagechecks::readNiftiHeader(imagechecks::niftiHeaderFileOf(fileName));
  const std::optional<Affine> sform = sformInUse(header);
  const bool placedBySformAlone = sform && header->qformCode <= 0 && nearestGeometry(*sform);
  ImageGeometry geometry = geometryReadByITK(fileName, imageIO, sizes, voxelsMissing, placedBySformAlone);
  geometry.fourthUnits = niftiTimeUnitsOf(fileName);
  return sform ? placedBySform(geometry, *sform, sizes) : geometry;
}
} // namespace

ImageGeometry readGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes)
{
  return geometryOf(fileName, sizes, imagechecks::voxelsMissingFrom);
}

ImageGeometry readHeaderGeometryOf(const char *fileName, std::array<std::uint64_t, 3> &sizes)
{
  return geometryOf(fileName, sizes, imagechecks::voxelsMissingByFileSizes);
}

void placeImage(itk::Image<float, 3> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}

void placeImage(itk::Image<float, 4> *image, const ImageGeometry &geometry)
{
  placeImageOf(image, geometry);
}

} // namespace bridge
