#ifndef PIXELCOMPONENTS_H
#define PIXELCOMPONENTS_H

#include "itkImageIOBase.h"

#include <cstddef>
#include <string>

namespace bridge
{

// What the components of an image's pixels become in an FLT data set, where
// every value is a single float.
//
// A colour pixel gives one grey value: RGB its luminance, computed as ITK
// has always computed it for a float image; RGBA the same luminance with
// the alpha left out; grey with alpha (a scalar pixel of two components, as
// PNG files have it) the grey value alone. Any other pixel (vectors,
// tensors, complex numbers, the gradient axis of a diffusion image) gives
// every component as a value of its own, which the caller makes a sample.
struct PixelComponents
{
  unsigned stored = 1; // components per pixel in the file
  unsigned values = 1; // floats per pixel in the result: 1 for colour, `stored` otherwise
  unsigned colourComponents = 0; // leading components a colour pixel is made of (3: RGB, 1: grey); 0 for no colour
};

// Told from the header that the image IO has read.
PixelComponents pixelComponentsOf(const itk::ImageIOBase &io);

// Turns `pixels` pixels of raw data, as the image IO reads them (its
// component type, components interleaved), into pixels * components.values
// floats, still interleaved. Throws itk::ExceptionObject for a component
// type that has no number conversion.
void convertPixels(const itk::ImageIOBase &io, const PixelComponents &components, const void *raw,
                   std::size_t pixels, float *values);

// The same for raw data of the given component type, whatever the image
// IO reports.
void convertPixels(itk::IOComponentEnum componentType, const std::string &fileName,
                   const PixelComponents &components, const void *raw, std::size_t pixels, float *values);

} // namespace bridge

#endif
