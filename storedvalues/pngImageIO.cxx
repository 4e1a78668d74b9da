#include "storedvalues/pngImageIO.h"

#include "storedvalues/standInFactory.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace storedvalues
{
namespace
{
enum class PngRead
{
  done,
  withoutSignificantBits, // nothing read: ITK's IO reads the file
  failed
};

// libpng's structures of one read, and the file that it reads.
struct PngDecoder
{
  std::FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;

  explicit PngDecoder(const std::string &fileName)
    : file(std::fopen(fileName.c_str(), "rb"))
    , png(file ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr) : nullptr)
    , info(png ? png_create_info_struct(png) : nullptr)
  {
  }
  ~PngDecoder()
  {
    if (png)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file)
      std::fclose(file);
  }
  PngDecoder(const PngDecoder &) = delete;
  PngDecoder &operator=(const PngDecoder &) = delete;
};

// The conversions of ITK 5.2's PNG image IO, which its header promised the
// caller (pixel type, components, component size), without its shift;
// interlaced files are read whole.
void requestItkConversions(png_structp png, png_infop info)
{
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  if (bitDepth > 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    png_set_swap(png);
  png_set_interlace_handling(png);
}

// libpng reports a fault by a long jump back here, past no C++ object
// made after the jump's target.
PngRead readStoredValues(PngDecoder &decoder, std::vector<png_bytep> &rows, void *buffer)
{
  png_structp png = decoder.png;
  png_infop info = decoder.info;
  if (!info)
    return PngRead::failed;
  if (setjmp(png_jmpbuf(png)))
    return PngRead::failed;
  png_init_io(png, decoder.file);
  png_read_info(png, info);
  if (!png_get_valid(png, info, PNG_INFO_sBIT))
    return PngRead::withoutSignificantBits;
  requestItkConversions(png, info);
  png_read_update_info(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  rows.resize(png_get_image_height(png, info));
  for (std::size_t row = 0; row < rows.size(); ++row)
    rows[row] = static_cast<png_bytep>(buffer) + row * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return PngRead::done;
}
} // namespace

void PngImageIO::Read(void *buffer)
{
  PngRead result;
  {
    PngDecoder decoder(m_FileName);
    std::vector<png_bytep> rows;
    result = readStoredValues(decoder, rows, buffer);
  }
  if (result == PngRead::withoutSignificantBits)
    return Superclass::Read(buffer);
  if (result == PngRead::failed)
    throw itk::ExceptionObject(__FILE__, __LINE__, "The image file " + m_FileName + " cannot be read: libpng cannot decode it",
                               ITK_LOCATION);
}

void registerPngImageIOFactory()
{
  StandInFactory<PngImageIO>::registerFor("itkPNGImageIO", "PNG Image IO, with the stored values of files with sBIT");
}
} // namespace storedvalues
