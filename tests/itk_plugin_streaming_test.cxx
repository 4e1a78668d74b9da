// FltImageIO as ITK's format-independent IO tests try an image IO: ITK's
// writer streaming an image into a file a region at a time and pasting a
// region into an existing file (as itkImageFileWriterStreamingTest1/2 and
// itkImageFileWriterPastingTest1/2 do, their input read a region at a time
// from a MetaImage file and watched by a PipelineMonitorImageFilter), images
// of vectors written as series, and sizes beyond the format's limits
// refused before a voxel is asked for.
#include "itk_plugin_fixture.h"

#include "itkPipelineMonitorImageFilter.h"
#include "itkVector.h"
#include "itkVectorImage.h"

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using support::fltFile;
using support::ramp;

namespace
{
std::vector<std::uint32_t> words(const std::vector<std::uint64_t> &sizes)
{
  return {sizes.begin(), sizes.end()};
}

std::size_t voxelsOf(const std::vector<std::uint64_t> &sizes)
{
  std::size_t voxels = 1;
  for (std::uint64_t size : sizes)
    voxels *= size;
  return voxels;
}

// The values of a data set of these sizes whose voxels inside the region
// (first index, size) are the new values, the others the old ones.
std::vector<float> pasted(const std::vector<std::uint64_t> &sizes, const std::vector<std::uint64_t> &start,
                          const std::vector<std::uint64_t> &size, const std::vector<float> &oldValues,
                          const std::vector<float> &newValues)
{
  std::vector<float> values = oldValues;
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    bool inside = true;
    std::size_t rest = i;
    for (std::size_t k = 0; k < sizes.size(); ++k)
    {
      const std::size_t index = rest % sizes[k];
      rest /= sizes[k];
      inside = inside && index >= start[k] && index < start[k] + size[k];
    }
    if (inside)
      values[i] = newValues[i];
  }
  return values;
}

class ItkPluginStreaming : public ItkPlugin
{
protected:
  // An image of values from `offset` up, written whole by ITK's MetaImage
  // writer: the input that the writers under test read a region at a time.
  template <unsigned D>
  std::string source(const std::vector<std::uint64_t> &sizes, float offset)
  {
    auto image = imageOf<itk::Image<float, D>>(sizes);
    const std::vector<float> values = ramp(image->GetBufferedRegion().GetNumberOfPixels(), offset);
    std::copy(values.begin(), values.end(), image->GetBufferPointer());
    const std::string path = dir.path("source" + std::to_string(offset) + ".mha");
    write(image.GetPointer(), path);
    return path;
  }

  // Streams the source into the target in `divisions` pieces, into the
  // paste region when one is given; the number of pieces that the input
  // was asked for.
  template <unsigned D, typename Image = itk::Image<float, D>>
  unsigned streamInto(const std::string &input, const std::string &target, unsigned divisions,
                      const std::optional<itk::ImageIORegion> &pasteRegion = {}, bool littleEndian = false,
                      const std::function<void()> &afterAPiece = {})
  {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(input);
    reader->SetUseStreaming(true);
    auto monitor = itk::PipelineMonitorImageFilter<Image>::New();
    monitor->SetInput(reader->GetOutput());
    auto writer = itk::ImageFileWriter<Image>::New();
    writer->SetInput(monitor->GetOutput());
    writer->SetFileName(target);
    writer->SetNumberOfStreamDivisions(divisions);
    if (littleEndian)
    {
      writer->SetImageIO(itk::ImageIOFactory::CreateImageIO(target.c_str(), itk::IOFileModeEnum::WriteMode));
      writer->GetModifiableImageIO()->SetByteOrderToLittleEndian();
    }
    if (pasteRegion)
      writer->SetIORegion(*pasteRegion);
    if (afterAPiece)
      writer->AddObserver(itk::ProgressEvent(), [&](const itk::EventObject &) {
        if (writer->GetProgress() > 0 && writer->GetProgress() < 1)
          afterAPiece();
      });
    writer->Update();
    return monitor->GetNumberOfUpdates();
  }

  static itk::ImageIORegion regionOf(const std::vector<std::uint64_t> &start, const std::vector<std::uint64_t> &size)
  {
    itk::ImageIORegion region(static_cast<unsigned>(start.size()));
    for (unsigned k = 0; k < start.size(); ++k)
    {
      region.SetIndex(k, static_cast<itk::IndexValueType>(start[k]));
      region.SetSize(k, size[k]);
    }
    return region;
  }
};

struct StreamedCase
{
  std::vector<std::uint64_t> sizes;
  unsigned divisions;
  unsigned pieces; // slabs of the slowest axis of more than one voxel
  bool littleEndian;
};

// Each piece asked of the input alone, as from a MetaImage file, and the
// file the same, byte for byte, as one written whole.
TEST_F(ItkPluginStreaming, AStreamedWriteMakesTheFileOfOneWrite)
{
  const StreamedCase cases[] = {{{6, 5, 4}, 4, 4, false},    {{6, 5, 4}, 3, 2, true}, {{4, 3, 2, 5}, 5, 5, false},
                                {{4, 3, 2, 5}, 2, 2, true}, {{7, 3, 1}, 3, 3, false}, {{7, 3, 1}, 1, 1, true}};
  for (const StreamedCase &c : cases)
  {
    const bool fourD = c.sizes.size() == 4;
    const std::string input = fourD ? source<4>(c.sizes, 0.5f) : source<3>(c.sizes, 0.5f);
    for (const std::string suffix : {".mha", ".flt"})
    {
      const std::string target = dir.path("t" + suffix);
      const unsigned pieces = fourD ? streamInto<4>(input, target, c.divisions, {}, c.littleEndian)
                                    : streamInto<3>(input, target, c.divisions, {}, c.littleEndian);
      EXPECT_EQ(pieces, c.pieces) << target;
    }
    const std::vector<float> values = ramp(voxelsOf(c.sizes), 0.5f);
    EXPECT_EQ(support::readFile(dir.path("t.flt")), fltFile(words(c.sizes), values, !c.littleEndian))
      << c.divisions;
  }
}

// An input that gives the whole image at once, asked for pieces: ITK's
// writer then writes it in one, which completes the file.
TEST_F(ItkPluginStreaming, AnInputBufferedWholeIsWrittenInOnePiece)
{
  using Volume = itk::Image<float, 3>;
  auto volume = imageOf<Volume>({4, 3, 2});
  const std::vector<float> values = ramp(24, 0.5f);
  std::copy(values.begin(), values.end(), volume->GetBufferPointer());
  const std::string name = dir.path("t.flt");
  auto writer = itk::ImageFileWriter<Volume>::New();
  writer->SetInput(volume);
  writer->SetFileName(name);
  writer->SetNumberOfStreamDivisions(2);
  writer->Update();
  EXPECT_EQ(support::readFile(name), fltFile({4, 3, 2}, values, true));
}

struct PasteCase
{
  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> start;
  std::vector<std::uint64_t> size;
  unsigned divisions;
};

// Only the region changes: the header, the byte order and every other
// value of the old file stay; in a new file the rest is zero.
TEST_F(ItkPluginStreaming, APastedRegionChangesOnlyThatRegion)
{
  const PasteCase cases[] = {{{6, 5, 4}, {1, 2, 1}, {3, 2, 2}, 2},
                             {{6, 5, 4}, {0, 0, 3}, {6, 5, 1}, 1},
                             {{6, 5, 4}, {0, 1, 0}, {6, 3, 4}, 4},
                             {{4, 3, 2, 5}, {1, 0, 1, 1}, {2, 3, 1, 3}, 3}};
  for (const PasteCase &c : cases)
  {
    const bool fourD = c.sizes.size() == 4;
    const std::string input = fourD ? source<4>(c.sizes, 1000) : source<3>(c.sizes, 1000);
    const std::size_t n = voxelsOf(c.sizes);
    const std::string target = dir.path("t.flt");
    for (bool bigEndian : {true, false})
    {
      support::writeFile(target, fltFile(words(c.sizes), ramp(n), bigEndian));
      const unsigned pieces = fourD ? streamInto<4>(input, target, c.divisions, regionOf(c.start, c.size))
                                    : streamInto<3>(input, target, c.divisions, regionOf(c.start, c.size));
      EXPECT_EQ(pieces, c.divisions);
      EXPECT_EQ(support::readFile(target),
                fltFile(words(c.sizes), pasted(c.sizes, c.start, c.size, ramp(n), ramp(n, 1000)), bigEndian));
    }
    // As ITK's MetaImage IO pastes.
    const std::string metaImage = dir.path("t.mha");
    support::writeImage(metaImage, c.sizes, ramp(n));
    const unsigned metaImagePieces = fourD ? streamInto<4>(input, metaImage, c.divisions, regionOf(c.start, c.size))
                                           : streamInto<3>(input, metaImage, c.divisions, regionOf(c.start, c.size));
    EXPECT_EQ(metaImagePieces, c.divisions);
    EXPECT_EQ(fourD ? support::readImage4D(metaImage).values : support::readImage3D(metaImage).values,
              pasted(c.sizes, c.start, c.size, ramp(n), ramp(n, 1000)));
    unlink(target.c_str());
    if (fourD)
      streamInto<4>(input, target, c.divisions, regionOf(c.start, c.size));
    else
      streamInto<3>(input, target, c.divisions, regionOf(c.start, c.size));
    EXPECT_EQ(support::readFile(target),
              fltFile(words(c.sizes), pasted(c.sizes, c.start, c.size, std::vector<float>(n), ramp(n, 1000)), true));
  }
}

TEST_F(ItkPluginStreaming, RefusesToPasteIntoAFileOfOtherSizesOrNoFltFile)
{
  const std::string input = source<3>({6, 5, 4}, 1000);
  const std::string target = dir.path("t.flt");
  const struct
  {
    std::string bytes;
    std::string failure;
  } cases[] = {
    {fltFile({6, 5, 3}, ramp(90), true), "cannot paste a region into " + target +
                                           ": its size is [6, 5, 3, 1], the image's [6, 5, 4, 1]"},
    {"P5\n2 2\n255\nabcd", "cannot paste a region into " + target + ": " + target +
                             " is not an FLT file: its header says 1345653298 dimensions"},
  };
  for (const auto &c : cases)
  {
    support::writeFile(target, c.bytes);
    EXPECT_EQ(failureOf([&] { streamInto<3>(input, target, 2, regionOf({0, 0, 1}, {6, 5, 2})); }), c.failure);
    EXPECT_EQ(support::readFile(target), c.bytes);
  }
}

// A file-size limit (as a full disk) and a SIGTERM between two pieces of
// a streamed write or of a paste: the old file whole, nothing beside it.
TEST_F(ItkPluginStreaming, ACutOffStreamedWriteOrPasteLeavesTheOldFile)
{
  const std::string input = source<3>({6, 5, 4}, 1000);
  const std::string target = dir.path("t.flt");
  const std::string old = fltFile({6, 5, 4}, ramp(120), false);
  for (bool paste : {false, true})
  {
    const auto write = [&](const std::function<void()> &afterAPiece) {
      streamInto<3>(input, target, 4, paste ? std::optional(regionOf({0, 0, 1}, {6, 5, 3})) : std::nullopt, false,
                    afterAPiece);
    };
    support::writeFile(target, old);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const struct rlimit none = {0, limit.rlim_max};
    const auto formerAction = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &none);
    const std::string failure = failureOf([&] { write({}); });
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, formerAction);
    EXPECT_EQ(failure, "cannot write " + target + ": File too large");
    EXPECT_EQ(support::readFile(target), old);

    const pid_t child = fork();
    if (child == 0)
    {
      alarm(30);
      try
      {
        write([] { raise(SIGTERM); });
      }
      catch (...)
      {
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(support::readFile(target), old);
    EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"source1000.000000.mha", "t.flt"}));
  }
}

// A program that drives the image IO itself, without ITK's writer: a
// whole image in one Write, or slabs in the file's order, the file put in
// place with the last; slabs in another order are refused.
TEST_F(ItkPluginStreaming, AnImageIOUsedByItselfWritesWholeOrSlabBySlab)
{
  const std::string name = dir.path("t.flt");
  const std::vector<float> values = ramp(24, 0.5f);
  const auto ioFor = [&] {
    auto io = itk::ImageIOFactory::CreateImageIO(name.c_str(), itk::IOFileModeEnum::WriteMode);
    io->SetNumberOfDimensions(3);
    for (unsigned k = 0; k < 3; ++k)
      io->SetDimensions(k, k + 2);
    io->SetPixelTypeInfo(static_cast<const float *>(nullptr));
    io->SetFileName(name);
    return io;
  };
  ioFor()->Write(values.data());
  EXPECT_EQ(support::readFile(name), fltFile({2, 3, 4}, values, true));

  support::writeFile(name, "old");
  for (const std::vector<std::uint64_t> &slabs :
       {std::vector<std::uint64_t>{0, 1, 2, 3}, {2, 3, 0, 1}, {0, 1, 2, 4}})
  {
    auto io = ioFor();
    io->SetUseStreamedWriting(true);
    const std::string failure = failureOf([&] {
      for (std::uint64_t z : slabs)
      {
        io->SetIORegion(regionOf({0, 0, z}, {2, 3, 1}));
        io->Write(values.data() + 6 * std::min<std::uint64_t>(z, 3)); // slab 4 is refused unread
        EXPECT_EQ(support::readFile(name), z == slabs.back() ? fltFile({2, 3, 4}, values, true) : "old");
      }
    });
    if (slabs.front() != 0)
      EXPECT_EQ(failure, "cannot write " + name + ": the regions of a streamed write must come in the order of the file");
    else if (slabs.back() == 4)
      EXPECT_EQ(failure, "cannot write " + name + ": the region written does not lie inside the image");
    else
      EXPECT_EQ(failure, "");
    support::writeFile(name, "old");
  }
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"t.flt"});
}

// An itk::VectorImage, as a DWI series is held, and an image of
// itk::Vector pixels: their components are the samples of a 4D file, and
// a reader of vectors gets them back as components.
TEST_F(ItkPluginStreaming, WritesVectorsAsSamplesAndReadsSamplesAsVectors)
{
  const std::string name = dir.path("dwi.flt");
  using Series = itk::VectorImage<short, 3>;
  auto series = Series::New();
  series->SetRegions(Series::SizeType{{3, 2, 2}});
  series->SetVectorLength(7);
  series->Allocate();
  for (int i = 0; i < 84; ++i)
    series->GetBufferPointer()[i] = static_cast<short>(i - 40);
  write(series.GetPointer(), name);
  std::vector<float> samples(84);
  for (int v = 0; v < 12; ++v)
    for (int s = 0; s < 7; ++s)
      samples[s * 12 + v] = static_cast<float>(v * 7 + s - 40);
  EXPECT_EQ(support::readFile(name), fltFile({3, 2, 2, 7}, samples, true));

  using Vectors = itk::VectorImage<float, 3>;
  auto reader = itk::ImageFileReader<Vectors>::New();
  reader->SetFileName(name);
  reader->SetImageIO(itk::ImageIOFactory::CreateImageIO(name.c_str(), itk::IOFileModeEnum::ReadMode));
  reader->GetModifiableImageIO()->SetPixelType(itk::IOPixelEnum::VECTOR);
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfComponentsPerPixel(), 7u);
  EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize(), (Vectors::SizeType{{3, 2, 2}}));
  const float *read = reader->GetOutput()->GetBufferPointer();
  EXPECT_EQ(std::vector<float>(read, read + 84), ramp(84, -40));

  auto plane = imageOf<itk::Image<itk::Vector<double, 3>, 2>>({2, 2});
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c)
      plane->GetBufferPointer()[i][c] = i + 10 * c + 0.5;
  write(plane.GetPointer(), name, true);
  EXPECT_EQ(support::readFile(name),
            fltFile({2, 2, 1, 3}, {0.5f, 1.5f, 2.5f, 3.5f, 10.5f, 11.5f, 12.5f, 13.5f, 20.5f, 21.5f, 22.5f, 23.5f},
                    false));
}

// An image of vectors goes in one piece, whatever the writer asks for: its
// samples, which are its components, lie one after another in the file.
TEST_F(ItkPluginStreaming, StreamsAndPastesAnImageOfVectorsInOnePiece)
{
  using Series = itk::VectorImage<float, 3>;
  auto series = Series::New();
  series->SetRegions(Series::SizeType{{3, 2, 4}});
  series->SetVectorLength(2);
  series->Allocate();
  const std::vector<float> values = ramp(48, 1000);
  std::copy(values.begin(), values.end(), series->GetBufferPointer());
  const std::string input = dir.path("series.mha");
  write(series.GetPointer(), input);
  std::vector<float> samples(48);
  for (int v = 0; v < 24; ++v)
    for (int s = 0; s < 2; ++s)
      samples[s * 24 + v] = values[v * 2 + s];

  const std::string target = dir.path("series.flt");
  EXPECT_EQ((streamInto<3, Series>(input, target, 4)), 1u);
  EXPECT_EQ(support::readFile(target), fltFile({3, 2, 4, 2}, samples, true));
  support::writeFile(target, fltFile({3, 2, 4, 2}, ramp(48), true));
  EXPECT_EQ((streamInto<3, Series>(input, target, 4, regionOf({1, 0, 1}, {2, 2, 2}))), 1u);
  EXPECT_EQ(support::readFile(target),
            fltFile({3, 2, 4, 2}, pasted({3, 2, 4, 2}, {1, 0, 1, 0}, {2, 2, 2, 2}, ramp(48), samples), true));
}

// Images whose buffers are never allocated: the sizes are refused before
// the writer asks its input for a voxel, and before anything is made.
TEST_F(ItkPluginStreaming, RefusesSizesBeyondTheLimitsBeforeAnyConversion)
{
  const std::string name = dir.path("t.flt");
  const std::string limits = " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each axis, "
                             "fewer than 1073741824 voxels per volume, fewer than 4294967296 values in all)";
  using Volume = itk::Image<float, 3>;
  auto line = Volume::New();
  line->SetRegions(Volume::SizeType{{4294967296, 1, 1}});
  EXPECT_EQ(failureOf([&] { write(line.GetPointer(), name); }),
            "cannot write " + name + ": the 3D image of size [4294967296, 1, 1]" + limits);
  using Plane = itk::Image<short, 2>;
  auto plane = Plane::New();
  plane->SetRegions(Plane::SizeType{{33000, 33000}});
  EXPECT_EQ(failureOf([&] { write(plane.GetPointer(), name); }),
            "cannot write " + name + ": the 2D image of size [33000, 33000]" + limits);
  using Series = itk::VectorImage<float, 3>;
  auto series = Series::New();
  series->SetRegions(Series::SizeType{{1024, 1024, 1024}});
  series->SetVectorLength(7);
  EXPECT_EQ(failureOf([&] { write(series.GetPointer(), name); }),
            "cannot write " + name + ": the 3D image of size [1024, 1024, 1024] of 7-component pixels" + limits);
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{});
}
} // namespace
