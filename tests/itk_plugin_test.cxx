// FltImageIO as a program built on ITK meets it: images read and written
// by name through ITK's own readers and writers (itk_plugin_fixture.h).
#include "itk_plugin_fixture.h"

#include "itkDiffusionTensor3D.h"
#include "itkRGBPixel.h"
#include "itkVector.h"

#include <csignal>
#include <sys/resource.h>

using support::fltFile;
using support::ramp;

namespace
{
std::vector<float> valuesOf(const itk::Image<float, 3> *image)
{
  const float *buffer = image->GetBufferPointer();
  return {buffer, buffer + image->GetBufferedRegion().GetNumberOfPixels()};
}

} // namespace

TEST_F(ItkPlugin, ReadsBothByteOrdersIn3DAnd4DWithUnitGeometry)
{
  const std::string name = dir.path("t.flt");
  for (bool bigEndian : {true, false})
  {
    support::writeFile(name, fltFile({4, 3, 2}, ramp(24, 0.5f), bigEndian));
    const support::ImageData volume = support::readImage3D(name);
    EXPECT_EQ(volume.sizes, (std::vector<std::uint64_t>{4, 3, 2}));
    EXPECT_EQ(volume.values, ramp(24, 0.5f));
    EXPECT_EQ(volume.spacing, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(volume.origin, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(volume.identityDirection);

    support::writeFile(name, fltFile({4, 3, 2, 5}, ramp(120, -3.0f), bigEndian));
    const support::ImageData series = support::readImage4D(name);
    EXPECT_EQ(series.sizes, (std::vector<std::uint64_t>{4, 3, 2, 5}));
    EXPECT_EQ(series.values, ramp(120, -3.0f));
  }
}

// A 3D program reads sample 0 of a 4D file; a 4D file of one sample is a
// 3D image.
TEST_F(ItkPlugin, GivesA3DReaderTheFirstSampleAndCallsOneSample3D)
{
  const std::string name = dir.path("t.flt");
  support::writeFile(name, fltFile({4, 3, 2, 5}, ramp(120), true));
  EXPECT_EQ(valuesOf(read<itk::Image<float, 3>>(name)), ramp(24));

  support::writeFile(name, fltFile({4, 3, 2, 1}, ramp(24), true));
  auto io = itk::ImageIOFactory::CreateImageIO(name.c_str(), itk::IOFileModeEnum::ReadMode);
  ASSERT_TRUE(io);
  io->SetFileName(name);
  io->ReadImageInformation();
  EXPECT_EQ(io->GetNumberOfDimensions(), 3u);
  EXPECT_EQ(std::string(io->GetNameOfClass()), "FltImageIO");
}

// A streaming reader gets the slab that it asks for, read alone.
TEST_F(ItkPlugin, ReadsOnlyTheRegionAskedFor)
{
  const std::string name = dir.path("t.flt");
  support::writeFile(name, fltFile({4, 3, 2, 5}, ramp(120), false));
  using Image = itk::Image<float, 4>;
  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetFileName(name);
  reader->UpdateOutputInformation();
  Image::RegionType wanted({{1, 0, 1, 3}}, {{2, 3, 1, 1}});
  reader->GetOutput()->SetRequestedRegion(wanted);
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetBufferedRegion(), wanted);
  const float *buffer = reader->GetOutput()->GetBufferPointer();
  EXPECT_EQ(std::vector<float>(buffer, buffer + 6), (std::vector<float>{85, 86, 89, 90, 93, 94}));
}

TEST_F(ItkPlugin, SaysWhyAnFltNameHoldsNoFltFile)
{
  const std::string name = dir.path("t.flt");
  const struct
  {
    std::string bytes;
    std::string fault;
  } cases[] = {
    {support::fltBytes({7, 1, 1, 1, 4, 1}, {0}, true), "its header says 7 dimensions"},
    {fltFile({4, 3, 2}, ramp(24), true).substr(0, 100), "its header asks for 120 bytes, but the file holds 100 bytes"},
    {"P5\n2 2\n255\nabcd", "its header says 1345653298 dimensions"},
  };
  for (const auto &c : cases)
  {
    support::writeFile(name, c.bytes);
    const std::string failure = failureOf([&] { read<itk::Image<float, 3>>(name); });
    EXPECT_NE(failure.find(name + " is not an FLT file: " + c.fault), std::string::npos) << failure;
  }
}

TEST_F(ItkPlugin, WritesImagesOfAnyNumericTypeAsFloats)
{
  const std::string name = dir.path("t.flt");
  auto plane = imageOf<itk::Image<short, 2>>({3, 2});
  for (short i = 0; i < 6; ++i)
    plane->GetBufferPointer()[i] = static_cast<short>(i - 2);
  write(plane.GetPointer(), name);
  EXPECT_EQ(support::readFile(name), fltFile({3, 2, 1}, ramp(6, -2.0f), true));

  auto series = imageOf<itk::Image<double, 4>>({2, 2, 2, 3});
  for (int i = 0; i < 24; ++i)
    series->GetBufferPointer()[i] = i + 0.5;
  write(series.GetPointer(), name, true);
  EXPECT_EQ(support::readFile(name), fltFile({2, 2, 2, 3}, ramp(24, 0.5f), false));
}

// Pixels of several values that are no vectors of a series (colours,
// tensors) are refused; vectors are written as samples
// (itk_plugin_streaming_test.cxx).
TEST_F(ItkPlugin, RefusesPixelsOfSeveralValuesNamingTheirType)
{
  const std::string name = dir.path("t.flt");
  auto colours = imageOf<itk::Image<itk::RGBPixel<unsigned char>, 2>>({2, 2});
  EXPECT_EQ(failureOf([&] { write(colours.GetPointer(), name); }),
            "cannot write " + name +
              ": an FLT file holds one value per voxel, or vectors as the samples of a series, not rgb pixels of 3 "
              "unsigned_char components");
  auto tensors = imageOf<itk::Image<itk::DiffusionTensor3D<float>, 3>>({2, 2, 2});
  EXPECT_EQ(failureOf([&] { write(tensors.GetPointer(), name); }),
            "cannot write " + name +
              ": an FLT file holds one value per voxel, or vectors as the samples of a series, not "
              "diffusion_tensor_3D pixels of 6 float components");
  auto vectorSeries = imageOf<itk::Image<itk::Vector<float, 3>, 4>>({2, 2, 2, 2});
  EXPECT_EQ(failureOf([&] { write(vectorSeries.GetPointer(), name); }),
            "cannot write " + name +
              ": an FLT file holds vectors as the samples of a series, so images of vectors of 2 or 3 dimensions, "
              "not 4");
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{});
}

// A missing folder, and a write that fails on the way (a file-size limit,
// as on a full disk): a message with the reason, the old file as it was,
// nothing else.
TEST_F(ItkPlugin, AFailedWriteLeavesTheOldFile)
{
  const std::string name = dir.path("old.flt");
  support::writeFile(name, "old");
  auto volume = imageOf<itk::Image<float, 3>>({16, 16, 16});
  const std::string missing = dir.path("missing/t.flt");
  EXPECT_NE(failureOf([&] { write(volume.GetPointer(), missing); })
              .find("cannot write " + missing + ": No such file or directory"),
            std::string::npos);

  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  const struct rlimit small = {1000, limit.rlim_max};
  const auto formerAction = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string failure = failureOf([&] { write(volume.GetPointer(), name); });
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, formerAction);
  EXPECT_NE(failure.find("cannot write " + name + ": File too large"), std::string::npos) << failure;
  EXPECT_EQ(support::readFile(name), "old");
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"old.flt"});
}

// The plugin's own code and the project's libraries in it stay out of the
// way of the program that loads it.
TEST_F(ItkPlugin, ExportsItkLoadAlone)
{
  const support::RunResult symbols =
    support::run("/usr/bin/nm", {"nm", "-D", "--defined-only", "--format=just-symbols", FLT_ITK_PLUGIN_PATH});
  EXPECT_EQ(symbols.status, 0) << symbols.err;
  EXPECT_EQ(symbols.out, "itkLoad\n");
}
