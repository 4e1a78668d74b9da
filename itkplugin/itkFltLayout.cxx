/*
 * Maps an ITK image onto an FLT file, where the components of a pixel become samples along the
 * fourth axis. Sizes, limits and header all derive from fileSizes, and regions follow the same
 * axis order.
 */
#include "itkplugin/itkFltLayout.h"

#include "fltfile/fltLimits.h"

namespace itk
{
std::vector<std::uint64_t> FltLayout::fileSizes() const
{
  std::vector<std::uint64_t> sizes = imageSizes;
  // The added slice keeps components on the fourth axis: 64 x 32 pixels of 3 components give 64,
  // 32, 1, 3.
  if (sizes.size() == 2)
    sizes.push_back(1);
  if (components > 1)
    sizes.push_back(components);
  return sizes;
}

bool FltLayout::fitsFltFile() const
{
  const std::vector<std::uint64_t> sizes = fileSizes();
  return fltfile::isWithinFltLimits(sizes, sizes.size());
}

fltfile::Header FltLayout::header(bool bigEndian) const
{
  fltfile::Header header;
  // Narrowing loses nothing only for sizes that fitsFltFile accepts, so check that first.
  for (std::uint64_t size : fileSizes())
    header.sizes.push_back(static_cast<std::uint32_t>(size));
  header.dimension = static_cast<std::uint32_t>(header.sizes.size());
  header.dataType = fltfile::floatDataType;
  header.elementCount = fltfile::headerWordsOf(header.sizes).back();
  header.bigEndian = bigEndian;
  return header;
}

fltfile::Region FltLayout::fileRegionOf(const ImageIORegion &region) const
{
  fltfile::Region fileRegion;
  const unsigned dimension = region.GetImageDimension();
  for (unsigned k = 0; k < 4; ++k)
  {
    const bool imageAxis = k < dimension && (k < 3 || components == 1);
    fileRegion.start[k] = imageAxis ? static_cast<std::uint32_t>(region.GetIndex(k)) : 0;
    fileRegion.size[k] = imageAxis ? static_cast<std::uint32_t>(region.GetSize(k)) : 1;
  }
  // Covers every component; readSamplesAsComponents narrows this to one sample at a time.
  if (components > 1)
    fileRegion.size[3] = components;
  return fileRegion;
}

FltStagedFile::Pixels FltLayout::pixelsOf(const ImageIORegion &region, const void *buffer, IOComponentEnum type) const
{
  const fltfile::Region fileRegion = fileRegionOf(region);
  // Widened first, since the product may exceed 32 bits.
  const std::uint64_t voxelsPerSample = std::uint64_t{fileRegion.size[0]} * fileRegion.size[1] * fileRegion.size[2];
  // Components are interleaved in the buffer, so the next sample begins one value on; otherwise it
  // begins a whole volume later.
  return {buffer, type, components, components > 1 ? 1 : voxelsPerSample};
}

std::string printedSizes(const std::vector<std::uint64_t> &sizes)
{
  std::string printed = "[";
  for (std::size_t k = 0; k < sizes.size(); ++k)
    printed += (k > 0 ? ", " : "") + std::to_string(sizes[k]);
  return printed + "]";
}
} // namespace itk
