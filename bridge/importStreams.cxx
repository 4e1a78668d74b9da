/*
 * Gives an input as a stream of samples read one at a time, or null where it cannot be streamed. A
 * numbered series loads one file per sample into a single buffer, while an image file is streamed
 * only if its values are stored in sample order and a byte source exists for them. The probe of
 * compressed data applies the same sample-order test, so it answers only for images that pass it.
 */
#include "bridge/importStreams.h"

#include "bridge/inflatedData.h"
#include "bridge/numberedSeries.h"

#include <algorithm>
#include <string>
#include <vector>

namespace bridge
{

namespace
{
// A numbered series, each file one sample, read when its sample is asked
// for.
class SeriesSamples : public SampleStream
{
public:
  SeriesSamples(const SizedImage &input)
    : m_name(input.name)
    , m_files(input.series)
    , m_layout(*input.layout)
    , m_sample(new float[m_layout.voxelsPerVolume()])
  {
  }

  // The samples returned are overwritten by the following call. Null stands for the end of the
  // series and for a failed read alike; m_next advances only after a success.
  const float *next() override
  {
    if (m_next == m_files.size() || !readSeriesFile(m_name, m_files, m_next, m_layout, headerOf, m_sample.get()))
      return nullptr;
    ++m_next;
    return m_sample.get();
  }

private:
  std::string m_name;
  std::vector<std::string> m_files;
  SampleLayout m_layout;
  std::unique_ptr<float[]> m_sample;
  std::size_t m_next = 0;
};

// What the stream of an image reads: stored values in sample order.
std::optional<StoredSamples> streamedSamplesOf(const ImageToRead &image)
{
  std::optional<StoredSamples> stored = storedSamplesOf(*image.io);
  if (!stored || !stored->storedInSampleOrder())
    return std::nullopt;
  return stored;
}

std::unique_ptr<SampleStream> storedSamplesStream(const ImageToRead &image)
{
  const std::optional<StoredSamples> stored = streamedSamplesOf(image);
  if (!stored)
    return nullptr;
  std::unique_ptr<compression::ByteSource> bytes = storedBytesOf(*stored);
  if (!bytes)
    return nullptr;
  return samplesOfStoredBytes(std::move(bytes), *stored, image.files);
}
} // namespace

std::unique_ptr<SampleStream> sampleStreamOf(const SizedImage &input)
{
  if (!input.series.empty())
    return std::make_unique<SeriesSamples>(input);
  return storedSamplesStream(*input.image);
}

std::optional<bool> inflatedStreamBeginsWhole(const ImageToRead &image)
{
  const std::optional<StoredSamples> stored = streamedSamplesOf(image);
  if (!stored || !InflatedData::isFor(stored->data))
    return std::nullopt;
  std::vector<char> first(
    static_cast<std::size_t>(std::min<std::uint64_t>(stored->pixels() * stored->bytesPerPixel(), 64 << 10)));
  InflatedData data(stored->data);
  try
  {
    // A read gives 0 only once the files have run out, so the data are short here. With nothing to
    // read the loop is skipped and the data count as whole.
    for (std::size_t got = 0, n; got < first.size(); got += n)
      if ((n = data.read(first.data() + got, first.size() - got)) == 0)
        return false;
  }
  catch (const RefusedData &)
  {
    return false;
  }
  return true;
}

} // namespace bridge
