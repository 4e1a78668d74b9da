#ifndef DICOMIMAGEIO_H
#define DICOMIMAGEIO_H

#include "storedvalues/dicomPixels.h"

#include "itkGDCMImageIO.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace storedvalues
{
// What a DICOM header says about its pixels, read up to the Pixel Data.
struct DicomHeader
{
  StoredPixels stored;
  std::string photometric;
  bool uncompressed = false;
  bool rtDoseWithoutFrameCount = false;
  // Bytes of the file from the start of the Pixel Data's value on.
  std::uint64_t pixelBytesInFile = 0;
};

// The header of a DICOM file, as GDCM parses it without its pixel data;
// none for a file that GDCM cannot parse.
std::optional<DicomHeader> dicomHeaderOf(const std::string &fileName);

// ITK's GDCM image IO, except for the DICOM files whose values it gets
// wrong or cannot read, which are read here from the pixel data that GDCM
// parses (uncompressed or RLE Lossless), with the modality rescale (Rescale
// Slope and Intercept) applied as ITK applies it:
// - MONOCHROME1 images, which ITK inverts: the inversion is for display,
//   the stored values are the physical ones;
// - single-bit pixels (segmentation masks), which ITK makes 0 and 255;
// - 32-bit pixels of explicit big-endian files, whose 16-bit halves GDCM
//   swaps;
// - RLE colour of 16 and 32 bits, whose bytes GDCM misplaces;
// - RT Dose files without Number of Frames, on which GDCM asserts and the
//   process aborts: read as one frame.
// Uncompressed pixel data shorter than the image needs, which GDCM fills up
// with zeros, are refused. Every other file goes through ITK's IO
// unchanged.
//
// It keeps the class name of ITK's IO, which it stands in for, so that
// ITK's messages and the format's name are those of ITK's IO.
class DicomImageIO : public itk::GDCMImageIO
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DicomImageIO);
  using Self = DicomImageIO;
  using Superclass = itk::GDCMImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  // True for the files read here without asking GDCM's image reader,
  // which aborts the process on some of them.
  bool CanReadFile(const char *fileName) override;
  // Throws itk::ExceptionObject for short pixel data ("The image file NAME
  // is too short: ...") and for pixels that neither GDCM nor this IO reads
  // right ("The image file NAME cannot be read: ...").
  void ReadImageInformation() override;
  // The whole image, whatever the IO region, for the files read here.
  void Read(void *buffer) override;

protected:
  DicomImageIO() = default;
  ~DicomImageIO() override = default;

private:
  // The header of the file, parsed once for CanReadFile and
  // ReadImageInformation alike: GDCM takes seconds over some files.
  const std::optional<DicomHeader> &headerOf(const std::string &fileName);

  std::optional<std::pair<std::string, std::optional<DicomHeader>>> m_Header;
  // What the header told ReadImageInformation about the stored values;
  // unset for a file that ITK's IO reads.
  std::optional<StoredPixels> m_Stored;
};

// Registers the IO above in place of ITK's GDCM image IO.
void registerDicomImageIOFactory();
} // namespace storedvalues

#endif
