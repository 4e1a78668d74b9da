#ifndef itkFltLayout_h
#define itkFltLayout_h

#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"
#include "itkImageIORegion.h"
#include "itkplugin/itkFltStagedFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace itk
{
/** \class FltLayout
 * \brief How an image of ITK lies in an FLT file: x, y and z (a 2D image
 * as one slice), then the samples, which are the fourth axis of a 4D image
 * or the components of the pixels (a 3D image of vectors, such as a DWI
 * series held in an itk::VectorImage, is a series of volumes, one per
 * component).
 */
struct FltLayout
{
  std::vector<std::uint64_t> imageSizes; // the image's own, 2 to 4 of them
  unsigned components = 1;

  /** The sizes of the file: 3, or 4 with samples. */
  std::vector<std::uint64_t> fileSizes() const;
  /** Within the format's limits (fltfile/fltLimits.h). */
  bool fitsFltFile() const;
  /** The header of a new file of this layout, once it fits. */
  fltfile::Header header(bool bigEndian) const;
  /** A region of the image as a region of the file: every sample of a
   * region of an image of vectors. */
  fltfile::Region fileRegionOf(const ImageIORegion &region) const;
  /** The pixels of ITK's buffer of that region. */
  FltStagedFile::Pixels pixelsOf(const ImageIORegion &region, const void *buffer, IOComponentEnum type) const;
};

/** Sizes as messages print them: "[33000, 33000]". */
std::string printedSizes(const std::vector<std::uint64_t> &sizes);
} // namespace itk

#endif
