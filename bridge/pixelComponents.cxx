/*
 * Decides how many floats a pixel gives and converts raw pixel buffers into them. The counts come
 * from the header's pixel type and number of components; convertPixels then picks the C++ type
 * that matches the component type, and convertComponents either converts every component in one
 * run or makes one grey value per pixel. The counts must describe the same buffer that is
 * converted, since they set the stride through the raw data and the number of floats written.
 */
#include "bridge/pixelComponents.h"

#include "itkConvertPixelBuffer.h"
#include "itkDefaultConvertPixelTraits.h"
#include "itkMacro.h"

#include <cstdint>
#include <string>

namespace bridge
{

PixelComponents pixelComponentsOf(const itk::ImageIOBase &io)
{
  PixelComponents components;
  components.stored = io.GetNumberOfComponents();
  const itk::IOPixelEnum pixel = io.GetPixelType();
  // TIFF files call an RGBA pixel RGB and tell the alpha only by the count.
  if ((pixel == itk::IOPixelEnum::RGB || pixel == itk::IOPixelEnum::RGBA) && components.stored >= 3)
    components.colourComponents = 3;
  else if (pixel == itk::IOPixelEnum::SCALAR && components.stored == 2)
    components.colourComponents = 1;
  // An RGBA pixel has 4 stored, 3 colour components and 1 value; a vector of 6 has 6 stored, no
  // colour components and 6 values.
  components.values = components.colourComponents > 0 ? 1 : components.stored;
  return components;
}

namespace
{
// ITK's own conversion, so that values (and RGB luminances) come out as
// they would from ITK's reader of a float image.
template <typename Component>
using ToFloat = itk::ConvertPixelBuffer<Component, float, itk::DefaultConvertPixelTraits<float>>;

template <typename Component>
void convertComponents(const PixelComponents &components, const void *raw, std::size_t pixels,
                       float *values)
{
  // The const is cast away only because ITK's Convert takes a pointer to non-const input.
  auto *input = static_cast<Component *>(const_cast<void *>(raw));
  if (components.colourComponents == 0)
  {
    // Each component is passed as a pixel of one component, so 10 pixels of 6 components become 60
    // floats in their stored order.
    ToFloat<Component>::Convert(input, 1, values, pixels * components.stored);
    return;
  }
  // Pixel by pixel, so that the components beyond the colour (the alpha)
  // stay out of ITK's conversion, which would multiply them in.
  for (std::size_t i = 0; i < pixels; ++i)
    ToFloat<Component>::Convert(input + i * components.stored, static_cast<int>(components.colourComponents),
                                values + i, 1);
}
} // namespace

// The IO supplies only the component type and, for the error message, the file name.
void convertPixels(const itk::ImageIOBase &io, const PixelComponents &components, const void *raw,
                   std::size_t pixels, float *values)
{
  convertPixels(io.GetComponentType(), io.GetFileName(), components, raw, pixels, values);
}

void convertPixels(itk::IOComponentEnum componentType, const std::string &fileName,
                   const PixelComponents &components, const void *raw, std::size_t pixels, float *values)
{
  using C = itk::IOComponentEnum;
  // The buffer is read through a plain pointer to the chosen type, so its components must already
  // be in the machine's byte order.
  switch (componentType)
  {
    case C::UCHAR:
      return convertComponents<unsigned char>(components, raw, pixels, values);
    // Signed by name, because plain char is unsigned on some platforms, where -1 would come out as
    // 255.
    case C::CHAR:
      return convertComponents<signed char>(components, raw, pixels, values);
    case C::USHORT:
      return convertComponents<std::uint16_t>(components, raw, pixels, values);
    case C::SHORT:
      return convertComponents<std::int16_t>(components, raw, pixels, values);
    // A float holds all whole numbers exactly only up to 2^24, so larger ones may be rounded from
    // here on: 16777217 becomes 16777216.
    case C::UINT:
      return convertComponents<std::uint32_t>(components, raw, pixels, values);
    case C::INT:
      return convertComponents<std::int32_t>(components, raw, pixels, values);
    // ITK names these component types after the C++ types, and long has 4 bytes on some platforms
    // and 8 on others, so a fixed width would misread the buffer.
    case C::ULONG:
      return convertComponents<unsigned long>(components, raw, pixels, values);
    case C::LONG:
      return convertComponents<long>(components, raw, pixels, values);
    case C::ULONGLONG:
      return convertComponents<unsigned long long>(components, raw, pixels, values);
    case C::LONGLONG:
      return convertComponents<long long>(components, raw, pixels, values);
    case C::FLOAT:
      return convertComponents<float>(components, raw, pixels, values);
    case C::DOUBLE:
      return convertComponents<double>(components, raw, pixels, values);
    // A component type without a case above ends here, before anything is written to values.
    default:
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 "The image " + fileName + " has components of an unknown type",
                                 ITK_LOCATION);
  }
}

} // namespace bridge
