#ifndef itkFltImageIO_h
#define itkFltImageIO_h

#include "itkImageIOBase.h"

#include <string>

namespace fltfile
{
struct Header;
}

namespace itk
{
/** \class FltImageIO
 * \brief Reads and writes FLT files: a header of 32-bit words (dimension
 * count 3 or 4, the sizes, data type 4, element count), then the samples,
 * 3D volumes of 32-bit floats, x running fastest, all in one byte order.
 *
 * A readable file is claimed by its ".flt" suffix alone; its header
 * (either byte order, an element count that is the product of the sizes,
 * a file long enough for every sample) is checked when it is read, and a
 * fault in it thrown. Images come with spacing 1, origin 0 and the
 * identity direction, which the format cannot hold; a 4D file of one
 * sample is a 3D image, so that 3D programs read it. Only the region that
 * the reader asks for is read: a 3D reader of a 4D file reads sample 0
 * alone, a streaming reader a slab at a time.
 *
 * Images of 2 to 4 dimensions and one component of any numeric type are
 * written as floats (a 2D image as one slice), big-endian unless the byte
 * order is set to little-endian, through the project's safe replacement:
 * a failed write leaves an old file as it was. Errors are thrown as
 * itk::ExceptionObject with the file's name and the reason; nothing is
 * printed.
 *
 * Built on the project's FLT code (fltfile/), which the tools use too.
 * \ingroup IOFilters
 */
class FltImageIO : public ImageIOBase
{
public:
  ITK_DISALLOW_COPY_AND_ASSIGN(FltImageIO);

  using Self = FltImageIO;
  using Superclass = ImageIOBase;
  using Pointer = SmartPointer<Self>;

  itkNewMacro(Self);
  itkTypeMacro(FltImageIO, ImageIOBase);

  /** Cheap and silent: a ".flt" suffix (in any case) and a file that the
   * process may read; the header is not read here, so that a .flt file
   * whose header does not hold is reported by ReadImageInformation in
   * words rather than by ITK as a file that no image IO can read. */
  bool CanReadFile(const char *fileName) override;
  void ReadImageInformation() override;
  void Read(void *buffer) override;
  bool CanStreamRead() override { return true; }
  /** The region asked for when streaming, the whole image otherwise; only
   * the first index along axes that the reader's image lacks. */
  ImageIORegion GenerateStreamableReadRegionFromRequestedRegion(const ImageIORegion &requested) const override;

  /** Any name that ends in ".flt", in any case. */
  bool CanWriteFile(const char *fileName) override;
  void WriteImageInformation() override;
  void Write(const void *buffer) override;

  bool SupportsDimension(unsigned long dimension) override { return dimension >= 2 && dimension <= 4; }

protected:
  FltImageIO();
  ~FltImageIO() override = default;

private:
  /** The file's header, checked as a whole; a fault in it is thrown as an
   * itk::ExceptionObject that says what is wrong. */
  fltfile::Header checkedHeader() const;
  void checkWritable() const;
};
} // namespace itk

#endif
