#ifndef PNGIMAGEIO_H
#define PNGIMAGEIO_H

#include "itkPNGImageIO.h"

namespace storedvalues
{
// ITK's PNG image IO, except that the values of a file with an sBIT chunk
// are the stored ones: ITK's IO shifts them down to the significant bits
// that the chunk names (0xABC0 with 12 significant bits of 16 becomes
// 0xABC), which the PNG standard leaves to decoders that want it and PIL,
// like most readers, does not do. Every other file is read by ITK's IO, and
// this one reads with the same conversions apart from the shift (palettes
// to RGB, grey of fewer than 8 bits to 8, transparency to alpha).
//
// It keeps the class name of ITK's IO, which it stands in for, so that
// ITK's messages and the format's name are those of ITK's IO.
class PngImageIO : public itk::PNGImageIO
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(PngImageIO);
  using Self = PngImageIO;
  using Superclass = itk::PNGImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  // Throws itk::ExceptionObject for a file that libpng cannot decode.
  void Read(void *buffer) override;

protected:
  PngImageIO() = default;
  ~PngImageIO() override = default;
};

// Registers the IO above in place of ITK's PNG image IO.
void registerPngImageIOFactory();
} // namespace storedvalues

#endif
