// The numbered series that volume-export writes (dwi000.nrrd, dwi001.nrrd,
// ...) read back by volume-import under the name it was written for.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

using support::fltFile;
using support::ramp;
using support::runExport;
using support::runImport;

namespace
{
// The samples and the output share the fixture's folder. No file is called dwi.nrrd unless a test
// writes one, so importing that name has to find the numbered files.
class NumberedSeries : public support::ToolTest
{
protected:
  // Sample j of a series under the name dwi.nrrd: 2 x 2 x 2 voxels.
  void writeSample(std::uint32_t j, const std::vector<std::uint64_t> &sizes = {2, 2, 2})
  {
    std::size_t count = 1;
    for (std::uint64_t size : sizes)
      count *= size;
    char name[32];
    // Three digits with leading zeros: sample 0 becomes dwi000.nrrd, sample 64 dwi064.nrrd.
    std::snprintf(name, sizeof name, "dwi%03u.nrrd", j);
    // Each sample's ramp starts at 100 times its number, so a sample read out of order shows in
    // the output.
    support::writeImage(dir.path(name), sizes, ramp(count, 100.0f * j));
  }

  const std::string series = dir.path("dwi.nrrd");
  const std::string output = dir.path("out.flt");
};

// Values that catch a lost bit: denormals, -0.0, the largest floats (NIfTI
// turns NaN into 0, so there is none).
std::vector<float> valuesOfEveryKind(std::size_t n)
{
  // Needs n of at least 5, or the last value would overwrite one of the slots set before it; the
  // smallest shape used here has 60.
  std::vector<float> values = ramp(n, -7.25f);
  values[1] = 1.0e-40f;
  values[2] = -0.0f;
  values[3] = 3.4e38f;
  values[n - 1] = -1.5e-45f;
  return values;
}
} // namespace

// volume-export then volume-import gives the very bytes of the FLT file,
// 3D or 4D, in both byte orders.
TEST_F(NumberedSeries, RoundTripsThroughEveryFormatBitExactly)
{
  // A 3D image, a series of 4, and a series of 11 single-slice volumes whose numbers pass from 009
  // to 010.
  const std::vector<std::vector<std::uint32_t>> shapes{{3, 4, 5}, {3, 4, 5, 4}, {2, 3, 1, 11}};
  for (const auto &sizes : shapes)
  {
    const std::size_t count = std::size_t{sizes[0]} * sizes[1] * sizes[2] * (sizes.size() == 4 ? sizes[3] : 1);
    for (bool bigEndian : {true, false})
    {
      const std::string original = fltFile(sizes, valuesOfEveryKind(count), bigEndian);
      const std::string flt = dir.path(bigEndian ? "original-be.flt" : "original-le.flt");
      support::writeFile(flt, original);
      for (const std::string suffix : {".nrrd", ".nii.gz", ".mha", ".vtk"})
      {
        // A fresh folder for each export: a plain dwi.nrrd left by the 3D shape would be read
        // instead of the numbered series of the next shape.
        support::TempDir images;
        const std::string image = images.path("dwi" + suffix);
        // Without --posix-exit these tools end with status 1 on success and 255 on failure.
        ASSERT_EQ(runExport({flt, image}).status, 1) << suffix;

        // The third argument sets the byte order of the output, which must be that of the original
        // for the files to compare equal.
        const auto result = runImport({image, output, bigEndian ? "b" : "l"});

        const std::string what = suffix + " of " + std::to_string(sizes.size()) + "D, " +
                                 (bigEndian ? "big" : "little") + "-endian";
        EXPECT_EQ(result.status, 1) << what << "\n" << result.err;
        // Comparing the raw bytes also covers the header and tells -0.0 from 0.0, which a
        // comparison of floats would not.
        EXPECT_EQ(support::readFile(output), original) << what;
      }
    }
  }
}

TEST_F(NumberedSeries, ReportsTheSeriesItReads)
{
  for (std::uint32_t j = 0; j < 2; ++j)
    writeSample(j, {2, 1, 1});

  const auto result = runImport({series, output});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  // The number of files becomes the fourth size. The last line holds running products of the sizes
  // 2, 1, 1, 2: 1, 2, 2, 2, 4.
  const std::string report = "Now we retrieve size information from " + series +
                             "\n"
                             "itkFlt: numbered series of 2 files, " +
                             dir.path("dwi000.nrrd") + " to " + dir.path("dwi001.nrrd") +
                             "\n"
                             "image size[2, 1, 1, 2]\n"
                             "size: 2\n"
                             "size: 1\n"
                             "size: 1\n"
                             "itkFlt: size[3] = 2\n"
                             "Now we read data from " +
                             series +
                             "\n"
                             "nvolume = 2\n"
                             "nsamples = 2\n"
                             "Memory allocated for the data buffer. \n"
                             "m_nVolume: [1 2 2 2 4 ]\n";
  // Only the start of the output is compared, so lines after the report may change freely.
  EXPECT_EQ(result.out.substr(0, report.size()), report);
  // Volumes follow one another in the order of their numbers, and the output is big-endian when no
  // byte order is given.
  EXPECT_EQ(support::readFile(output), fltFile({2, 1, 1, 2}, {0.0f, 1.0f, 100.0f, 101.0f}, true));
}

// A series with a gap would silently lose every file past it: refused,
// naming the first missing file and those beyond it, before anything is
// read.
TEST_F(NumberedSeries, RefusesASeriesWithAGap)
{
  struct Gap
  {
    std::vector<std::uint32_t> samples;
    std::string err;
  };
  // One file past the gap is named alone, several by the first and the last. With 0, 2, 3, 5 only
  // dwi001 is reported missing, though dwi004 is absent too; the last case has a file as far off
  // as 64.
  const std::vector<Gap> gaps{
    {{0, 1, 3}, "the numbered series " + series + " has a gap: " + dir.path("dwi002.nrrd") + " is missing; " +
                  dir.path("dwi003.nrrd") + " exists"},
    {{0, 2, 3, 5}, "the numbered series " + series + " has a gap: " + dir.path("dwi001.nrrd") + " is missing; " +
                     dir.path("dwi002.nrrd") + " \u2026 " + dir.path("dwi005.nrrd") + " exist"},
    {{1}, "the numbered series " + series + " has a gap: " + dir.path("dwi000.nrrd") + " is missing; " +
            dir.path("dwi001.nrrd") + " exists"},
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 64}, "the numbered series " + series + " has a gap: " +
                                                   dir.path("dwi010.nrrd") + " is missing; " + dir.path("dwi011.nrrd") +
                                                   " \u2026 " + dir.path("dwi064.nrrd") + " exist"}};
  for (const Gap &gap : gaps)
  {
    // Files of the case before would close the gap of the next: dwi001, written for the first
    // case, is the one missing in the second.
    for (const std::string &name : support::listFolder(dir.path()))
      std::remove(dir.path(name).c_str());
    for (std::uint32_t j : gap.samples)
      writeSample(j);

    const auto result = runImport({series, output});

    EXPECT_EQ(result.status, 255);
    // Empty output shows that the refusal comes before the size report that a successful import
    // prints.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "volume-import: " + gap.err + "\n");
    EXPECT_FALSE(support::fileExists(output));
  }
}

TEST_F(NumberedSeries, ReadsThePlainNameWhenAFileHasIt)
{
  writeSample(0);
  writeSample(1);
  // Sizes and values differ from those of the samples, so the output tells which input was read.
  support::writeImage(series, {3, 1, 1}, {7.0f, 8.0f, 9.0f});

  const auto result = runImport({series, output});

  ASSERT_EQ(result.status, 1);
  // Choosing the plain file is only a notice on the error stream; the run still succeeds.
  EXPECT_EQ(result.err, "volume-import: reading " + series + ", not the numbered series " + dir.path("dwi000.nrrd") +
                          " \u2026 " + dir.path("dwi001.nrrd") + " beside it\n");
  EXPECT_EQ(support::readFile(output), fltFile({3, 1, 1}, {7.0f, 8.0f, 9.0f}, true));
}

// Every file must be one volume of the sizes of the first; the first that
// is not is named, and nothing is written.
TEST_F(NumberedSeries, RefusesAFileThatIsNoVolumeOfTheFirstsSizes)
{
  struct Case
  {
    const char *what;
    std::vector<std::vector<std::uint64_t>> files;
    const char *named;
    const char *held;
  };
  // In the first case both dwi002 and dwi003 differ from the first file, and only dwi002 may be
  // named. In the last case the first file is itself 4D, so it is the one named, although its
  // volumes have the expected sizes.
  const Case cases[] = {
    {"other sizes", {{2, 2, 2}, {2, 2, 2}, {2, 2, 3}, {2, 2, 1}}, "dwi002.nrrd", "1 volume of [2, 2, 3]"},
    {"a 4D file", {{2, 2, 2}, {2, 2, 2, 3}}, "dwi001.nrrd", "3 volumes of [2, 2, 2]"},
    {"a 4D first file", {{2, 2, 2, 2}, {2, 2, 2}}, "dwi000.nrrd", "2 volumes of [2, 2, 2]"},
  };
  for (const Case &c : cases)
  {
    support::TempDir folder;
    const std::string name = folder.path("dwi.nrrd");
    for (std::size_t j = 0; j < c.files.size(); ++j)
    {
      std::size_t count = 1;
      for (std::uint64_t size : c.files[j])
        count *= size;
      // The single digit after dwi00 is enough for at most ten files; the cases have up to four.
      support::writeImage(folder.path("dwi00" + std::to_string(j) + ".nrrd"), c.files[j], ramp(count));
    }
    for (bool posix : {false, true})
    {
      std::vector<std::string> arguments{name, output};
      if (posix)
        arguments.push_back("--posix-exit");
      const auto result = runImport(arguments);

      // With --posix-exit a failure is status 1, the value that means success without it.
      EXPECT_EQ(result.status, posix ? 1 : 255) << c.what;
      EXPECT_EQ(result.err, "The numbered series " + name + " needs 3D images of the sizes of " +
                              folder.path("dwi000.nrrd") + ", [2, 2, 2], but " + folder.path(c.named) + " holds " +
                              c.held + ".\n")
        << c.what;
      EXPECT_FALSE(support::fileExists(output)) << c.what;
    }
  }
}

TEST_F(NumberedSeries, WillNotOverwriteAFileOfTheSeries)
{
  writeSample(0);
  writeSample(1);
  const std::string sample = dir.path("dwi001.nrrd");
  const std::string before = support::readFile(sample);

  // The output is one of the numbered files while the input is given as dwi.nrrd, so comparing the
  // two names alone would not find the clash.
  const auto result = runImport({series, sample});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "volume-import: will not overwrite the input " + series + " with the output " + sample + "\n");
  EXPECT_EQ(support::readFile(sample), before);
}

// With neither the name nor its first sample there, ITK's reader says why.
TEST_F(NumberedSeries, NamesAMissingNameThatNoSeriesStandsFor)
{
  const auto result = runImport({series, output});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "");
  // The message names the file asked for, not dwi000.nrrd, which was looked for in its place.
  EXPECT_EQ(result.err, "volume-import: cannot read " + series + ": No such file or directory\n");
  EXPECT_FALSE(support::fileExists(output));
}
