#include "bridge/sampleStream.h"

#include "bridge/imageSamples.h"
#include "bridge/inflatedData.h"
#include "compression/fileBytes.h"
#include "compression/readAhead.h"
#include "fltfile/myendian.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace bridge
{

namespace
{
// Raw values read and converted at a time: few enough to stay in the
// processor's cache between the read and the conversion.
const std::uint64_t slabBytes = std::uint64_t{1} << 18;

class StoredByteSamples : public SampleStream
{
public:
  StoredByteSamples(std::unique_ptr<compression::ByteSource> bytes, const StoredSamples &stored,
                    imagechecks::WatchedFiles files)
    : m_bytes(std::move(bytes))
    , m_stored(stored)
    , m_files(std::move(files))
    , m_slabPixels(std::max<std::uint64_t>(1, slabBytes / std::max<std::uint64_t>(1, stored.bytesPerPixel())))
    , m_raw(new char[m_slabPixels * stored.bytesPerPixel()])
    , m_interleaved(stored.components.values > 1 ? new float[m_slabPixels * stored.components.values] : nullptr)
    , m_volume(new float[stored.voxelsPerVolume * stored.components.values])
    , m_volumesLeft(stored.volumes * stored.outerComponents)
    , m_nextValue(stored.components.values)
  {
  }

  const float *next() override
  {
    if (m_nextValue == m_stored.components.values)
    {
      if (m_volumesLeft == 0)
        return nullptr;
      try
      {
        readVolume();
      }
      catch (const RefusedData &refusal)
      {
        // Compressed data are checked as they are inflated, and refused
        // in the words of the check that they stand in for.
        std::cerr << refusal.what() << "\n";
        return nullptr;
      }
      m_nextValue = 0;
    }
    return m_volume.get() + std::uint64_t{m_nextValue++} * m_stored.voxelsPerVolume;
  }

private:
  void readVolume()
  {
    if (!m_started)
      m_files.refuseChanges();
    m_started = true;
    const std::uint64_t voxels = m_stored.voxelsPerVolume;
    const unsigned values = m_stored.components.values;
    if (storedAsSampleFloats())
      readFloatsInPlace();
    else
      for (std::uint64_t done = 0; done < voxels;)
      {
        const std::uint64_t n = std::min(m_slabPixels, voxels - done);
        readExactly(m_raw.get(), n * m_stored.bytesPerPixel());
        // One value per pixel: the pixels' order is the sample's.
        if (values == 1)
          convertStoredPixels(m_stored, m_raw.get(), n, m_volume.get() + done);
        else
        {
          convertStoredPixels(m_stored, m_raw.get(), n, m_interleaved.get());
          scatterValues(m_interleaved.get(), done, n, values, voxels, m_volume.get(),
                        [](std::uint64_t) { return std::uint64_t{0}; });
        }
        done += n;
      }
    if (--m_volumesLeft == 0)
      m_files.refuseChanges();
  }

  // Unscaled single floats are the sample's floats as they are stored.
  bool storedAsSampleFloats() const
  {
    return m_stored.component == itk::IOComponentEnum::FLOAT && m_stored.components.stored == 1 &&
           m_stored.scale.isIdentity();
  }

  // Read straight into the sample, with no copy and no conversion: bit for
  // bit, as ITK's conversion of a float into a float gives it.
  void readFloatsInPlace()
  {
    char *sample = reinterpret_cast<char *>(m_volume.get());
    readExactly(sample, 4 * m_stored.voxelsPerVolume);
    if (m_stored.otherByteOrder)
      swapEachFloat(m_volume.get(), m_stored.voxelsPerVolume);
  }

  void readExactly(char *into, std::uint64_t bytes)
  {
    for (std::uint64_t given = 0; given < bytes;)
    {
      const std::size_t n = m_bytes->read(into + given, bytes - given);
      if (n == 0)
        failToRead(m_stored.data.files[0], "its data end early");
      given += n;
    }
  }

  std::unique_ptr<compression::ByteSource> m_bytes;
  StoredSamples m_stored;
  imagechecks::WatchedFiles m_files;
  std::uint64_t m_slabPixels;
  std::unique_ptr<char[]> m_raw;
  std::unique_ptr<float[]> m_interleaved;
  // The samples of the volume of pixels in hand, one after another.
  std::unique_ptr<float[]> m_volume;
  std::uint64_t m_volumesLeft;
  unsigned m_nextValue;
  bool m_started = false;
};
} // namespace

std::unique_ptr<SampleStream> samplesOfStoredBytes(std::unique_ptr<compression::ByteSource> bytes,
                                                   const StoredSamples &stored, imagechecks::WatchedFiles files)
{
  return std::make_unique<StoredByteSamples>(std::move(bytes), stored, std::move(files));
}

std::unique_ptr<compression::ByteSource> storedBytesOf(const StoredSamples &stored)
{
  const imagechecks::StoredData &data = stored.data;
  if (data.encoding == imagechecks::DataEncoding::Raw)
    return std::make_unique<compression::FileBytes>(data.files[0], data.offset + data.skip,
                                                    stored.pixels() * stored.bytesPerPixel());
  // Inflated on a thread of their own while the samples are converted
  // and written.
  if (InflatedData::isFor(data))
    return std::make_unique<compression::ReadAhead>(std::make_unique<InflatedData>(data));
  return nullptr;
}

} // namespace bridge
