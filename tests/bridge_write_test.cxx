/*
 * Calls the bridge's two dump functions in-process, one writing a 3D file per sample and the other
 * a single 4D file, and checks both what they print and what they leave on disk. VolumeList
 * supplies buffers whose values tell sample and position apart, and the fixture gives each test a
 * folder of its own in which the files are written, listed and read back. Two kinds of failure are
 * kept apart: sizes or volume lists that do not fit are answered with one line on standard error,
 * while a target that cannot be written raises an exception. The helpers capture the output
 * streams around a call, so expected texts can be compared whole.
 */
#include "bridge/itkFltData.h"

#include "support.h"

#include "itkImageFileReader.h"
#include "itkMacro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using support::capture;
using support::ramp;

namespace
{
// Buffers for a volume list, one per sample, each holding
// offset + 100 * sample + position.
class VolumeList
{
public:
  // The pointers are taken in a second loop, once all buffers exist. Sample 2 at position 5 holds
  // 205, so samples of up to 100 voxels share no value and a mix-up of samples shows in the
  // comparison.
  VolumeList(std::size_t samples, std::size_t voxels)
  {
    for (std::size_t t = 0; t < samples; ++t)
      m_buffers.push_back(ramp(voxels, 100.0f * t));
    for (auto &buffer : m_buffers)
      m_pointers.push_back(buffer.data());
  }
  // Entry t points to the buffer of sample t, in the form in which the dump functions take their
  // volumes.
  const std::vector<float *> &pointers() const { return m_pointers; }
  const std::vector<float> &sample(std::size_t t) const { return m_buffers[t]; }

private:
  std::vector<std::vector<float>> m_buffers;
  // These point into m_buffers of this same object and last as long as it does. A copied
  // VolumeList would still point into the buffers of the original.
  std::vector<float *> m_pointers;
};

// GoogleTest builds a new fixture object for each test, so the files of one test are not seen by
// the folder listings of another.
class BridgeWrite : public testing::Test
{
protected:
  support::TempDir dir;
};

// Runs a dump that ITK is expected to refuse; returns its standard output.
std::string outputOfRefusedDump(const std::function<void()> &dump)
{
  // Standard error is captured as well, but only to keep it out of the test log. Both captures
  // have to be ended again below, because GoogleTest allows one capture per stream at a time.
  // EXPECT_ANY_THROW swallows the exception, so the lines after it are reached.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_ANY_THROW(dump());
  testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

// The four lines that the 3D dump prints for one file. A run over several samples prints this
// block once per sample, with the numbered name in all three places.
std::string sampleLines(const std::string &name)
{
  return "Memory allocated for 3D itk-format file: " + name +
         "\n"
         "Writing flt data into 3D itk-format file: " +
         name +
         " ...\n"
         "FLT data are successfully transferred\n"
         "Please take a look at " +
         name + "\n";
}
} // namespace

TEST_F(BridgeWrite, RefusesSizeListsOfOtherLengths)
{
  const VolumeList volumes(1, 8);
  // These lengths lie on both sides of the accepted 3 and 4, and include the empty list.
  for (std::size_t entries : {0u, 2u, 5u})
  {
    const std::vector<std::uint32_t> sizes(entries, 2);
    const std::string name = dir.path("out.nrrd");
    // The two functions have the same signature, which is what lets one list hold both and the
    // loop run them through the same checks.
    for (auto dump : {dumpFltTo3DITKImage, dumpFltTo4DITKImage})
    {
      const auto output = capture([&] { dump(volumes.pointers(), sizes, name.c_str()); });
      EXPECT_EQ(output.out, "");
      EXPECT_EQ(output.err, "Dimension = " + std::to_string(entries) +
                              ". But only 3D/4D data are accepted.\n");
    }
  }
  // A refused call must not leave even an empty file behind.
  EXPECT_TRUE(support::listFolder(dir.path()).empty());
}

TEST_F(BridgeWrite, WritesOneSampleUnderTheOutputName)
{
  // One sample of 2 x 3 x 4 = 24 voxels, the number that the dump prints as the volume.
  const VolumeList volumes(1, 24);
  const std::string name = dir.path("dwi.nrrd");

  const auto output = capture([&] { dumpFltTo3DITKImage(volumes.pointers(), {2, 3, 4}, name.c_str()); });

  EXPECT_EQ(output.out, " Set size of the target 3D itk-format file: " + name +
                          " to be: [2, 3, 4]\n"
                          "And the volume would be: 24\n" +
                          sampleLines(name));
  EXPECT_EQ(output.err, "");
  // With three sizes the name is used as given, without a number.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"dwi.nrrd"});
  const auto image = support::readImage3D(name);
  EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(image.values, volumes.sample(0));
  // The dump takes no geometry, so the file must read back with ITK's defaults: unit spacing,
  // origin zero and identity direction.
  EXPECT_EQ(image.spacing, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(image.origin, (std::vector<double>{0, 0, 0}));
  EXPECT_TRUE(image.identityDirection);
}

TEST_F(BridgeWrite, WritesEverySampleUnderANumberedName)
{
  const VolumeList volumes(3, 8);
  const std::string name = dir.path("dwi.nrrd");

  // The fourth size is the number of samples: {2, 2, 2, 3} asks for three volumes of 8 voxels, and
  // the size line of the output lists just the first three entries.
  const auto output = capture([&] { dumpFltTo3DITKImage(volumes.pointers(), {2, 2, 2, 3}, name.c_str()); });

  std::string expected = " Set size of the target 3D itk-format file: " + name +
                         " to be: [2, 2, 2]\n"
                         "And the volume would be: 8\n"
                         "Note: the input image is a 4D image, however, this routine will write "
                         "the input data into \n"
                         "3 3D ITK images with name " +
                         name + "_xxx.\n";
  // The blocks must come in the order of the samples, as the whole text is compared at once.
  for (const char *number : {"000", "001", "002"})
    expected += sampleLines(dir.path(std::string("dwi") + number + ".nrrd"));
  EXPECT_EQ(output.out, expected);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(support::listFolder(dir.path()),
            (std::vector<std::string>{"dwi000.nrrd", "dwi001.nrrd", "dwi002.nrrd"}));
  // The number is appended as a single digit, which holds for t below 10 only.
  for (std::size_t t = 0; t < 3; ++t)
    EXPECT_EQ(support::readImage3D(dir.path("dwi00" + std::to_string(t) + ".nrrd")).values,
              volumes.sample(t));
}

// Four sizes with a last entry of 1 still print the note about a 4D image, but the one file keeps
// the plain name: dwi.nrrd, not dwi000.nrrd.
TEST_F(BridgeWrite, WritesASingleSampleOfA4DListWithoutANumber)
{
  const VolumeList volumes(1, 8);
  const std::string name = dir.path("dwi.nrrd");
  const auto output = capture([&] { dumpFltTo3DITKImage(volumes.pointers(), {2, 2, 2, 1}, name.c_str()); });
  EXPECT_NE(output.out.find("\n1 3D ITK images with name " + name + "_xxx.\n"), std::string::npos);
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"dwi.nrrd"});
}

// A fourth size of 0 with an empty list is accepted: the sizes and the note are printed, no
// per-sample block follows and no file appears.
TEST_F(BridgeWrite, WritesNothingForNoSamples)
{
  const std::string name = dir.path("dwi.nrrd");
  const auto output = capture([&] { dumpFltTo3DITKImage({}, {2, 2, 2, 0}, name.c_str()); });
  EXPECT_EQ(output.out, " Set size of the target 3D itk-format file: " + name +
                          " to be: [2, 2, 2]\n"
                          "And the volume would be: 8\n"
                          "Note: the input image is a 4D image, however, this routine will write "
                          "the input data into \n"
                          "0 3D ITK images with name " +
                          name + "_xxx.\n");
  EXPECT_TRUE(support::listFolder(dir.path()).empty());
}

// One output name and the files it must turn into. The entry at index t is the file that has to
// hold sample t.
struct NamingCase
{
  // Relative to the test's folder; it may contain a subfolder.
  const char *outputName;
  std::vector<std::string> files; // written by two samples, in the test's folder
};

// Inherits the fixture as well as the parameter, so each naming case runs in its own folder.
class BridgeSampleNames : public BridgeWrite, public testing::WithParamInterface<NamingCase>
{
};

TEST_P(BridgeSampleNames, PutTheNumberBeforeTheSuffix)
{
  const NamingCase &c = GetParam();
  // Created for every case, though just two use it. Its dot checks that the number goes into the
  // file name and not into the folder when both contain a dot.
  std::filesystem::create_directory(dir.path("run.1"));
  // One voxel is enough here: sample 0 holds 0 and sample 1 holds 100, so files written in the
  // wrong order are noticed.
  const VolumeList volumes(2, 1);
  const std::string name = dir.path(c.outputName);

  capture([&] { dumpFltTo3DITKImage(volumes.pointers(), {1, 1, 1, 2}, name.c_str()); });

  for (std::size_t t = 0; t < c.files.size(); ++t)
    EXPECT_EQ(support::readImage3D(dir.path(c.files[t])).values, volumes.sample(t)) << c.files[t];
}

// The number goes before the last dot, and a closing .gz takes the suffix before it along:
// x.nii.gz becomes x000.nii.gz. A .gz in the middle has no such effect, so x.gz.nrrd becomes
// x.gz000.nrrd. A name that is nothing but a suffix is left with the number alone in front,
// 000.nrrd.
INSTANTIATE_TEST_SUITE_P(
  OutputNames, BridgeSampleNames,
  testing::Values(NamingCase{"a.b.nrrd", {"a.b000.nrrd", "a.b001.nrrd"}},
                  NamingCase{".nrrd", {"000.nrrd", "001.nrrd"}},
                  NamingCase{"x.nii.gz", {"x000.nii.gz", "x001.nii.gz"}},
                  NamingCase{"a.b.img.gz", {"a.b000.img.gz", "a.b001.img.gz"}},
                  NamingCase{"run.1/x.mha", {"run.1/x000.mha", "run.1/x001.mha"}},
                  NamingCase{"run.1/x.gz.nrrd", {"run.1/x.gz000.nrrd", "run.1/x.gz001.nrrd"}}));

TEST_F(BridgeWrite, NumbersTheDirectoryPartWhenTheFileNameHasNoDot)
{
  // The last dot of run.1/dwi stands in the folder's name, so sample 0 goes to run000.1/dwi. Both
  // numbered folders are made so that a missing folder cannot be the reason for the refusal.
  std::filesystem::create_directory(dir.path("run000.1"));
  std::filesystem::create_directory(dir.path("run001.1"));
  const VolumeList volumes(2, 1);
  const std::string name = dir.path("run.1/dwi");
  const std::string out =
    outputOfRefusedDump([&] { dumpFltTo3DITKImage(volumes.pointers(), {1, 1, 1, 2}, name.c_str()); });
  EXPECT_NE(out.find("Memory allocated for 3D itk-format file: " + dir.path("run000.1/dwi") + "\n"),
            std::string::npos);
}

TEST_F(BridgeWrite, NamesWithoutADotGetTheNumberAtTheEndAndAreRefusedByITK)
{
  const VolumeList volumes(2, 1);
  const std::string name = dir.path("dwi");
  const std::string out =
    outputOfRefusedDump([&] { dumpFltTo3DITKImage(volumes.pointers(), {1, 1, 1, 2}, name.c_str()); });
  // Without a dot the number simply follows the name, giving dwi000, which has no suffix from
  // which ITK could choose a writer.
  EXPECT_NE(out.find("Memory allocated for 3D itk-format file: " + name + "000\n"), std::string::npos);
  EXPECT_TRUE(support::listFolder(dir.path()).empty());
}

// Three digits are the least width, not a limit: sample 999 goes to dwi999.nrrd and sample 1000 to
// dwi1000.nrrd.
TEST_F(BridgeWrite, NumbersBeyond999GetFourDigits)
{
  const VolumeList volumes(1001, 1);
  const std::string name = dir.path("dwi.nrrd");
  capture([&] { dumpFltTo3DITKImage(volumes.pointers(), {1, 1, 1, 1001}, name.c_str()); });
  const auto files = support::listFolder(dir.path());
  ASSERT_EQ(files.size(), 1001u);
  EXPECT_EQ(files.front(), "dwi000.nrrd");
  // The listing is sorted as text, so dwi1000.nrrd stands right after dwi100.nrrd and the last
  // entry is dwi999.nrrd.
  EXPECT_EQ(files.back(), "dwi999.nrrd");
  EXPECT_EQ(support::readImage3D(dir.path("dwi1000.nrrd")).values, volumes.sample(1000));
}

// Reads the file through ITK by voxel index instead of as a flat list, which would come back the
// same if writer and reader both had the axes exchanged.
TEST_F(BridgeWrite, MapsBufferPositionsToVoxelsXFastest)
{
  std::vector<float> buffer{10.0f, 20.0f, 30.0f, 40.0f};
  const std::string name = dir.path("plane.mha");
  capture([&] { dumpFltTo3DITKImage({buffer.data()}, {2, 2, 1}, name.c_str()); });

  using Image = itk::Image<float, 3>;
  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetFileName(name);
  reader->Update();
  // A plain pointer to an image that the reader owns, so the reader has to stay alive while the
  // pixels are looked at.
  const Image *image = reader->GetOutput();
  EXPECT_EQ(image->GetPixel({{0, 0, 0}}), 10.0f);
  EXPECT_EQ(image->GetPixel({{1, 0, 0}}), 20.0f);
  // In a plane two voxels wide, position = x + 2 * y, so position 2 with its value 30 is the voxel
  // x = 0, y = 1.
  EXPECT_EQ(image->GetPixel({{0, 1, 0}}), 30.0f);
  EXPECT_EQ(image->GetPixel({{1, 1, 0}}), 40.0f);
}

// The 4D dump takes three sizes too and adds a fourth of 1. Its note about this comes before the
// size line, while the 3D dump prints its note after it.
TEST_F(BridgeWrite, Writes3DDataAsOne4DImage)
{
  const VolumeList volumes(1, 8);
  const std::string name = dir.path("one.nrrd");
  const auto output = capture([&] { dumpFltTo4DITKImage(volumes.pointers(), {2, 2, 2}, name.c_str()); });
  EXPECT_EQ(output.out, "Note: the input image is a 3D image, however, this routine will write "
                        "the input data into a 4D ITK image with the 4th dimension set to 1\n"
                        " Set size of the target 4D itk-format file: " +
                          name +
                          " to be: [2, 2, 2, 1]\n"
                          "Memory allocated for 4D itk-format file: " +
                          name +
                          "\n"
                          "Writing flt data into 4D itk-format file: " +
                          name +
                          " ...\n"
                          "FLT data are successfully transferred\n"
                          "Please take a look at " +
                          name + "\n");
  const auto image = support::readImage4D(name);
  EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{2, 2, 2, 1}));
  EXPECT_EQ(image.values, volumes.sample(0));
}

TEST_F(BridgeWrite, Writes4DDataAsOne4DImageWithSampleTAtFourthIndexT)
{
  const VolumeList volumes(3, 24);
  const std::string name = dir.path("series.nii");
  const auto output = capture([&] { dumpFltTo4DITKImage(volumes.pointers(), {2, 3, 4, 3}, name.c_str()); });
  // The note belongs to the three-size case and must not appear when four sizes are given.
  EXPECT_EQ(output.out.find("Note:"), std::string::npos);
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"series.nii"});
  const auto image = support::readImage4D(name);
  EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{2, 3, 4, 3}));
  // The samples follow one another in the file: with 24 voxels each, sample 2 starts at position
  // 48 with the value 200.
  std::vector<float> expected;
  for (std::size_t t = 0; t < 3; ++t)
    expected.insert(expected.end(), volumes.sample(t).begin(), volumes.sample(t).end());
  EXPECT_EQ(image.values, expected);
}

// ITK's NIfTI writer does not raise when it cannot create its file; the
// bridge does, like every other writer.
TEST_F(BridgeWrite, RaisesWhenTheWriterCreatedNoFile)
{
  const VolumeList volumes(1, 8);
  // A regular file, used below as if it were a folder, which gives a second way for the target to
  // be impossible to create.
  support::writeFile(dir.path("plain"), "");
  for (const std::string &name : {dir.path("missing/x.nii"), dir.path("missing/x.nii.gz"),
                                  dir.path("missing/x.hdr"), dir.path("plain/x.img"),
                                  dir.path("plain/x.nrrd")})
  {
    for (auto dump : {dumpFltTo3DITKImage, dumpFltTo4DITKImage})
    {
      const std::string out = outputOfRefusedDump([&] { dump(volumes.pointers(), {2, 2, 2}, name.c_str()); });
      // The line about the successful transfer must not have been printed by the time the
      // exception leaves.
      EXPECT_EQ(out.find("successfully"), std::string::npos) << name;
    }
  }
}

namespace
{
// The description of the itk::ExceptionObject that the call throws, all
// that an ITK program catches: any other exception leaves this function
// and fails the test.
std::string descriptionOfITKFailure(const std::function<void()> &call)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Stays empty when the call returns without throwing, and an empty text equals none of the
  // expected descriptions.
  std::string description;
  try
  {
    call();
  }
  catch (const itk::ExceptionObject &error)
  {
    // The message alone, without the source file and line that ITK puts in front of it in what().
    description = error.GetDescription();
  }
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return description;
}
} // namespace

// The targets are looked at before anything is written, by code that is
// not ITK's; what it finds wrong leaves the writers as the failure that
// their callers catch, with the same words as the tools print.
TEST_F(BridgeWrite, LetsOnlyITKExceptionsLeave)
{
  // Two buffers serve all cases. Where three sizes are given, the second is left over, and a list
  // longer than the sizes need is not refused.
  const VolumeList volumes(2, 8);
  support::writeFile(dir.path("plain"), "");
  std::filesystem::create_directory(dir.path("folder.nrrd"));
  using Dump = void (*)(const std::vector<float *> &, const std::vector<std::uint32_t> &, const char *);
  struct Case
  {
    Dump dump;
    std::string name;
    std::vector<std::uint32_t> sizes;
    // It names the file that was to be written, not the name passed in: for four sizes the 3D dump
    // reports x000.nii, the first of its numbered files.
    std::string description;
  };
  const std::string missing = ": No such file or directory";
  const Case cases[] = {
    {dumpFltTo3DITKImage, dir.path("nodir/x.nii"), {2, 2, 2}, "cannot write " + dir.path("nodir/x.nii") + missing},
    {dumpFltTo3DITKImage, dir.path("nodir/x.nii"), {2, 2, 2, 2}, "cannot write " + dir.path("nodir/x000.nii") + missing},
    {dumpFltTo4DITKImage, dir.path("nodir/x.nii"), {2, 2, 2, 2}, "cannot write " + dir.path("nodir/x.nii") + missing},
    {dumpFltTo4DITKImage, dir.path("plain/x.nrrd"), {2, 2, 2}, "cannot write " + dir.path("plain/x.nrrd") + ": Not a directory"},
    {dumpFltTo3DITKImage, dir.path("folder.nrrd"), {2, 2, 2}, "cannot write " + dir.path("folder.nrrd") + ": Is a directory"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(descriptionOfITKFailure([&] { c.dump(volumes.pointers(), c.sizes, c.name.c_str()); }), c.description)
        << c.name;
}

// These are mistakes in the arguments, so they are answered like a wrong number of sizes, with a
// line on standard error, and not with an ITK exception.
TEST_F(BridgeWrite, RefusesVolumeListsThatBreakTheSizes)
{
  const VolumeList volumes(2, 8);
  const std::string name = dir.path("x.nrrd");
  struct Case
  {
    std::vector<std::uint32_t> sizes;
    std::string err;
  };
  // 65536 x 65536 x 1 is 4294967296, one more than 32 bits can hold, and would wrap to 0. The last
  // case goes beyond 64 bits as well, so a product that is computed first and checked afterwards
  // could not be relied on.
  const Case cases[] = {
    {{2, 2, 2, 3}, "The volume list holds 2 buffers, but the sizes ask for 3.\n"},
    {{65536, 65536, 1}, "A volume of 65536 x 65536 x 1 voxels does not fit in 32 bits.\n"},
    {{0xffffffffu, 0xffffffffu, 0xffffffffu},
     "A volume of 4294967295 x 4294967295 x 4294967295 voxels does not fit in 32 bits.\n"},
  };
  for (const Case &c : cases)
  {
    for (auto dump : {dumpFltTo3DITKImage, dumpFltTo4DITKImage})
    {
      const auto output = capture([&] { dump(volumes.pointers(), c.sizes, name.c_str()); });
      // Not even the size line is printed, so the check has to come before the first progress
      // text.
      EXPECT_EQ(output.out, "");
      EXPECT_EQ(output.err, c.err);
    }
  }
  EXPECT_TRUE(support::listFolder(dir.path()).empty());
}

// The parameter is the suffix without its dot, and the test puts "x." in front of it.
class BridgeFormats : public BridgeWrite, public testing::WithParamInterface<const char *>
{
};

// Every float comes back bit for bit, extremes included.
TEST_P(BridgeFormats, WriteFloatVolumesThatReadBackExactly)
{
  // 60 values for 3 x 4 x 5 voxels, starting below zero so that signs are covered too.
  auto values = ramp(60, -7.25f);
  values[3] = 1.0e-40f; // denormal
  values[4] = 3.4e38f;
  // Equal to 0.0f under ==, so a lost sign would go unnoticed if the values were compared as
  // floats.
  values[5] = -0.0f;
  const std::string name = dir.path(std::string("x.") + GetParam());

  // Taken before the dump, so that it can also show a change made to the caller's buffer.
  const auto original = support::bitsOf(values);

  capture([&] { dumpFltTo3DITKImage({values.data()}, {3, 4, 5}, name.c_str()); });

  const auto image = support::readImage3D(name);
  EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(support::bitsOf(image.values), original);
  // The writers read the caller's buffer in place and must leave it as it was.
  EXPECT_EQ(support::bitsOf(values), original);
}

INSTANTIATE_TEST_SUITE_P(Suffixes, BridgeFormats,
                         testing::Values("nrrd", "nhdr", "nii", "nii.gz", "hdr", "img", "img.gz",
                                         "hdr.gz", "mha", "mhd", "vtk", "gipl", "gipl.gz", "h5",
                                         "hdf5", "mnc", "mnc2", "mrc", "tif", "tiff", "spr"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so nii.gz is listed as nii_gz.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A writer that fails, before it opens the file or after it began, leaves
// an existing file as it was.
TEST_F(BridgeWrite, AFailedWriterLeavesAnExistingFileAsItWas)
{
  const VolumeList volumes(1, 8);
  // No ITK writer claims .xyz, while BMP and PNG files cannot hold float voxels, so the three
  // names fail for different reasons.
  for (const char *file : {"keep.xyz", "keep.bmp", "keep.png"})
  {
    const std::string name = dir.path(file);
    support::writeFile(name, "an earlier file");
    outputOfRefusedDump([&] { dumpFltTo3DITKImage(volumes.pointers(), {2, 2, 2}, name.c_str()); });
    EXPECT_EQ(support::readFile(name), "an earlier file") << file;
  }
  // The listing also shows that no partial or temporary file is left beside the old ones.
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"keep.bmp", "keep.png", "keep.xyz"}));
}
