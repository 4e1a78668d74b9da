// The samples of an image converted from a byte source as the stored bytes
// come (bridge/sampleStream.h): whatever pieces the source hands out, each
// value is converted as ITK's reader would hand it over (byte order,
// components, scale) and lands in its sample; data that end early are
// refused, never handed out.

#include "bridge/sampleStream.h"
#include "support.h"

#include "itkMacro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Hands out the bytes at most `piece` at a time, as a source that inflates
// may.
class PieceByPiece : public compression::ByteSource
{
public:
  PieceByPiece(std::string bytes, std::size_t piece) : m_bytes(std::move(bytes)), m_piece(piece) {}

  std::size_t read(char *into, std::size_t bytes) override
  {
    const std::size_t n = std::min({bytes, m_piece, m_bytes.size() - m_position});
    std::memcpy(into, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
  }

private:
  std::string m_bytes;
  std::size_t m_piece;
  std::size_t m_position = 0;
};

std::string bigEndianShorts(const std::vector<std::int16_t> &values)
{
  std::string bytes;
  for (std::int16_t value : values)
  {
    bytes += static_cast<char>(static_cast<std::uint16_t>(value) >> 8);
    bytes += static_cast<char>(value & 0xff);
  }
  return bytes;
}

// Two volumes of 5 voxels of 3 big-endian 16-bit components, scaled by 2
// and shifted by 1: six samples, component c of volume j being sample
// c + 3 * j.
bridge::StoredSamples scaledVectors(const std::string &file)
{
  bridge::StoredSamples stored{itk::IOComponentEnum::SHORT, 2, bridge::PixelComponents{3, 3, 0}, {},
                               support::machineIsLittleEndian(), 5, 2, 1, {}};
  stored.scale.slope = 2;
  stored.scale.intercept = 1;
  stored.data.files = imagechecks::DataFileList::fromNames("", {file});
  return stored;
}

std::vector<std::int16_t> storedValues()
{
  std::vector<std::int16_t> values(5 * 3 * 2);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int16_t>(1000 - 77 * static_cast<int>(i));
  return values;
}

TEST(SampleStream, ConvertsEveryValueIntoItsSampleWhateverPiecesTheSourceHandsOut)
{
  support::TempDir dir;
  const std::string file = dir.path("image.nii");
  support::writeFile(file, "watched");
  const std::vector<std::int16_t> values = storedValues();
  for (const std::size_t piece : {1, 7, 4096})
  {
    auto stream = bridge::samplesOfStoredBytes(std::make_unique<PieceByPiece>(bigEndianShorts(values), piece),
                                               scaledVectors(file), imagechecks::WatchedFiles(file));
    for (std::size_t sample = 0; sample < 6; ++sample)
    {
      const float *voxels = stream->next();
      ASSERT_NE(voxels, nullptr) << "sample " << sample;
      const std::size_t component = sample % 3;
      const std::size_t volume = sample / 3;
      for (std::size_t v = 0; v < 5; ++v)
        EXPECT_EQ(voxels[v], static_cast<float>(values[(volume * 5 + v) * 3 + component] * 2.0 + 1))
          << "sample " << sample << ", voxel " << v << ", pieces of " << piece;
    }
    EXPECT_EQ(stream->next(), nullptr);
  }
}

TEST(SampleStream, RefusesDataThatEndEarly)
{
  support::TempDir dir;
  const std::string file = dir.path("image.nii");
  support::writeFile(file, "watched");
  std::string bytes = bigEndianShorts(storedValues());
  bytes.pop_back();
  auto stream = bridge::samplesOfStoredBytes(std::make_unique<PieceByPiece>(bytes, 7), scaledVectors(file),
                                             imagechecks::WatchedFiles(file));
  for (int sample = 0; sample < 3; ++sample)
    ASSERT_NE(stream->next(), nullptr);
  try
  {
    stream->next();
    FAIL() << "the data ended early, and the sample was handed out";
  }
  catch (const itk::ExceptionObject &error)
  {
    EXPECT_EQ(std::string(error.GetDescription()), "Could not read the image file " + file + ": its data end early");
  }
}

// Unscaled single floats are read into the sample as they are stored,
// swapped when stored in the other byte order.
TEST(SampleStream, ReadsUnscaledFloatsBitForBit)
{
  support::TempDir dir;
  const std::string file = dir.path("image.nrrd");
  support::writeFile(file, "watched");
  const std::vector<float> values{1.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), 3e-39f, -7.25f};
  std::string bytes;
  for (float value : values)
    bytes += support::floatBytes(value, true);
  bridge::StoredSamples stored{itk::IOComponentEnum::FLOAT, 4, bridge::PixelComponents(), {},
                               support::machineIsLittleEndian(), 3, 2, 1, {}};
  stored.data.files = imagechecks::DataFileList::fromNames("", {file});
  auto stream = bridge::samplesOfStoredBytes(std::make_unique<PieceByPiece>(bytes, 5), stored,
                                             imagechecks::WatchedFiles(file));
  std::vector<float> read;
  for (int sample = 0; sample < 2; ++sample)
  {
    const float *voxels = stream->next();
    ASSERT_NE(voxels, nullptr);
    read.insert(read.end(), voxels, voxels + 3);
  }
  EXPECT_EQ(support::bitsOf(read), support::bitsOf(values));
}
} // namespace
