#ifndef itkFltImageIO_h
#define itkFltImageIO_h

#include "itkImageIOBase.h"

#include <memory>
#include <string>

namespace fltfile
{
struct Header;
}

namespace itk
{
struct FltLayout;

/** \class FltImageIO
 * \brief Reads and writes FLT files: a header of 32-bit words (dimension
 * count 3 or 4, the sizes, data type 4, element count), then the samples,
 * 3D volumes of 32-bit floats, x running fastest, all in one byte order.
 *
 * A readable file is claimed by its ".flt" suffix alone; its header
 * (either byte order, an element count that is the product of the sizes,
 * a file long enough for every sample) is checked when it is read, and a
 * fault in it thrown. The format holds no spacing, origin or direction:
 * images come with spacing 1, origin 0 and the identity direction, and
 * those of an image written are not kept. A 4D file of one sample is a 3D
 * image, so that 3D programs read it; a 4D file is read as a 3D image of
 * vectors, its samples the components, when the pixel type is set to
 * VECTOR or VARIABLELENGTHVECTOR before the information is read (so an
 * itk::VectorImage reader gets a DWI series whole). Only the region that
 * the reader asks for is read: a 3D reader of a 4D file reads sample 0
 * alone, a streaming reader a slab at a time.
 *
 * Images of 2 to 4 dimensions and one component of any numeric type are
 * written as floats (a 2D image as one slice), and images of 2 or 3
 * dimensions with vector pixels (itk::VectorImage, itk::Vector,
 * itk::CovariantVector, itk::FixedArray) as a 4D series whose samples are
 * the components; big-endian unless the byte order is set to
 * little-endian. Sizes beyond the format's limits are refused before
 * anything is converted or written. The writer may stream (a region at a
 * time, in the order of the file) and paste a region into an existing FLT
 * file of the image's sizes, whose other bytes, header and byte order
 * stay. Every write goes through the project's safe replacement: the new
 * file takes the name only once its last region is written, and a failed
 * or cut-off write leaves an old file as it was. Errors are thrown as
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
  /** Regions are written as they come, and a region may be pasted into an
   * existing file. */
  bool CanStreamWrite() override { return true; }
  /** Called by ITK's writer before the first region of a write: the sizes
   * are checked and the new file is staged here, before the writer asks
   * its input for a voxel. An image of vectors is written in one piece,
   * since its samples, which are its components, lie one after another in
   * the file. */
  unsigned int GetActualNumberOfSplitsForWriting(unsigned int numberOfRequestedSplits,
                                                 const ImageIORegion &pasteRegion,
                                                 const ImageIORegion &largestPossibleRegion) override;

  bool SupportsDimension(unsigned long dimension) override { return dimension >= 2 && dimension <= 4; }

protected:
  FltImageIO();
  ~FltImageIO() override;

private:
  struct StagedWrite;

  /** The file's header, checked as a whole; a fault in it is thrown as an
   * itk::ExceptionObject that says what is wrong. */
  fltfile::Header checkedHeader() const;
  void checkWritable() const;
  FltLayout layout() const;
  ImageIORegion largestRegion() const;
  /** Stages the file of a write whose regions will cover the paste
   * region, and drops one begun before and never completed. */
  void beginWrite(const ImageIORegion &pasteRegion);
  void readSamplesAsComponents(int file, const fltfile::Header &header, float *buffer) const;

  // The write under way, between the first region of a write and its last.
  std::unique_ptr<StagedWrite> m_StagedWrite;
};
} // namespace itk

#endif
