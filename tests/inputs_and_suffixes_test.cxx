// Inputs of the wrong kind and outputs that cannot be, told in one line
// that says what to do; byte-order words that name no byte order or read
// against the header; writing into standard output's own file; and the
// suffixes that the tools write, in any case.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
// Every suffix that volume-export lists as written.
const char *const listedSuffixes[] = {".gipl", ".gipl.gz", ".h4",   ".h5",  ".hd5",  ".hdf",  ".hdf4",
                                      ".hdf5", ".hdr",     ".hdr.gz", ".he4", ".he5",  ".img",  ".img.gz",
                                      ".mha",  ".mhd",     ".mnc",  ".mnc2", ".mrc",  ".nhdr", ".nii",
                                      ".nii.gz", ".nrrd",  ".rec",  ".spr",  ".tif",  ".tiff", ".vtk"};

std::string listedSuffixesText()
{
  std::string text;
  for (const char *suffix : listedSuffixes)
    text += std::string(" ") + suffix;
  return text;
}

class InputsAndSuffixes : public support::ToolTest
{
protected:
  void SetUp() override
  {
    support::writeFile(volume, fltFile({2, 2, 2}, ramp(8), true));
    support::writeFile(series, fltFile({2, 2, 2, 2}, ramp(16, 0.5f), true));
  }

  const std::string volume = dir.path("volume.flt");
  const std::string series = dir.path("series.flt");
};

// An image handed to volume-export (compressed with gzip or not), an FLT
// file compressed with gzip, or a text: the lines of the FLT reader, then
// one that says what the file is, or why it is no FLT file.
TEST_F(InputsAndSuffixes, VolumeExportSaysWhatAnInputThatIsNoFltFileIs)
{
  const std::string image = dir.path("dwi.nii");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  const std::string compressedImage = dir.path("dwi.nii.gz");
  support::writeImage(compressedImage, {2, 2, 2}, ramp(8));
  const std::string compressed = dir.path("volume.flt.gz");
  ASSERT_EQ(run("/bin/sh", {"sh", "-c", "gzip -c \"$0\" > \"$1\"", volume, compressed}).status, 0);
  const std::string notes = dir.path("notes.txt");
  support::writeFile(notes, "hello, these are notes\n");
  const std::string cannotRead = " ERROR: Can't read non-4D or non-3D data set.\nErrors occured when trying to open ";
  const std::vector<std::pair<std::string, std::string>> cases{
    {image, cannotRead + image + "\nvolume-export: " + image +
              " is a NIfTI image, not an FLT file; volume-import converts it to FLT\n"},
    {compressedImage, cannotRead + compressedImage + "\nvolume-export: " + compressedImage +
                        " is a NIfTI image, not an FLT file; volume-import converts it to FLT\n"},
    {compressed, cannotRead + compressed + "\nvolume-export: " + compressed +
                   " is compressed with gzip, not an FLT file; gunzip it and give volume-export the FLT file\n"},
    {notes, cannotRead + notes + "\nvolume-export: " + notes +
              " is not an FLT file: it begins with the text \"hell\", not with a dimension count of 3 or 4\n"}};
  for (const auto &[input, err] : cases)
  {
    const auto result = runExport({input, dir.path("out.nrrd")});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
  }
  EXPECT_FALSE(support::fileExists(dir.path("out.nrrd")));
}

// The file names of volume-import given to volume-export, an image and
// then a name of an FLT file, in any case: one line that says so, before
// anything is read or written.
TEST_F(InputsAndSuffixes, VolumeExportSaysThatArgumentsLookSwapped)
{
  const std::string image = dir.path("x.nii");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  for (const std::string &output : {volume, dir.path("new.FLT")})
  {
    const auto result = runExport({image, output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "volume-export: the arguments look swapped: " + image + " is a NIfTI image and " + output +
                            " names an FLT file; volume-export reads an FLT file first (volume-export " + output +
                            " " + image + "), and volume-import converts an image to FLT (volume-import " + image +
                            " " + output + ")\n");
  }
  EXPECT_EQ(support::readFile(volume), fltFile({2, 2, 2}, ramp(8), true));
  EXPECT_FALSE(support::fileExists(dir.path("new.FLT")));
  // An input that is no image leaves the output's suffix to be refused.
  const auto notAnImage = runExport({"-q", dir.path("missing.nii"), dir.path("x.flt")});
  EXPECT_EQ(notAnImage.status, 255);
  EXPECT_EQ(notAnImage.err.rfind("volume-export: no image format is written under the suffix of ", 0), 0u)
    << notAnImage.err;
}

// An FLT file handed to volume-import: one line instead of ITK's list of
// every image format it tried.
TEST_F(InputsAndSuffixes, VolumeImportSaysThatAnFltFileIsOne)
{
  for (const std::string &input : {volume, series})
  {
    const auto result = runImport({input, dir.path("out.flt")});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "volume-import: " + input +
                            " is an FLT file, not an image that ITK reads; volume-export converts it\n");
  }
  EXPECT_FALSE(support::fileExists(dir.path("out.flt")));
}

// A byte-order word that is neither b... nor l... keeps the tools' default
// and says so.
TEST_F(InputsAndSuffixes, ByteOrderWordsThatNameNoByteOrderAreWarnedOf)
{
  const std::string image = dir.path("image.nrrd");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  for (const std::string word : {"LE", "B", "x", ""})
  {
    const auto exported = runExport({"-q", volume, dir.path("out.nrrd"), word});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, "volume-export: byte order word '" + word + "' is not b or l: the byte order follows the header\n");
    EXPECT_EQ(support::readImage3D(dir.path("out.nrrd")).values, ramp(8));

    const auto imported = runImport({"-q", image, dir.path("out.flt"), word});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(imported.err, "volume-import: byte order word '" + word + "' is not b or l: writing big-endian\n");
    EXPECT_EQ(support::readFile(dir.path("out.flt")), fltFile({2, 2, 2}, ramp(8), true));
  }
  for (const std::string word : {"little", "big", "l", "b"})
    EXPECT_EQ(runImport({"-q", image, dir.path("out.flt"), word}).err, "") << word;
}

// A byte-order word that reads the values against the order of the header
// is obeyed, as stored scripts rely on it, and said in one line, not with
// -q; a word that agrees with the header says nothing.
TEST_F(InputsAndSuffixes, ByteOrderWordsAgainstTheHeaderAreObeyedAndSaid)
{
  const std::string little = dir.path("little.flt");
  support::writeFile(little, fltFile({2, 2, 2}, ramp(8), false));
  std::vector<float> swapped = ramp(8);
  for (float &value : swapped)
  {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    std::reverse(bytes, bytes + sizeof value);
    std::memcpy(&value, bytes, sizeof value);
  }
  const auto against = [](const std::string &word, const std::string &input, const char *read, const char *header) {
    return "volume-export: byte order word '" + word + "' reads the values of " + input + " " + read +
           ", but its header is " + header + "\n";
  };
  struct Case
  {
    std::string input;
    std::string word;
    bool quiet;
    std::string err;
    std::vector<float> values;
  };
  const Case cases[] = {
    {volume, "l", false, against("l", volume, "little-endian", "big-endian"), swapped},
    {volume, "little", false, against("little", volume, "little-endian", "big-endian"), swapped},
    {little, "b", false, against("b", little, "big-endian", "little-endian"), swapped},
    {volume, "l", true, "", swapped},
    {little, "big", true, "", swapped},
    {volume, "b", false, "", ramp(8)},
    {little, "l", false, "", ramp(8)},
  };
  for (const Case &c : cases)
  {
    std::vector<std::string> arguments{c.input, dir.path("out.nrrd"), c.word};
    if (c.quiet)
      arguments.insert(arguments.begin(), "-q");
    const auto result = runExport(arguments);
    EXPECT_EQ(result.status, 1) << c.input << " " << c.word;
    EXPECT_EQ(result.err, c.err) << c.input << " " << c.word;
    const std::vector<float> values = support::readImage3D(dir.path("out.nrrd")).values;
    EXPECT_EQ(std::memcmp(values.data(), c.values.data(), sizeof(float) * 8), 0) << c.input << " " << c.word;
  }
}

// Writing to /dev/stdout writes into the file that standard output is:
// after >, the FLT file alone; after >>, behind what was there.
TEST_F(InputsAndSuffixes, VolumeImportWritesIntoStandardOutputsOwnFile)
{
  const std::string image = dir.path("image.nrrd");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  const std::string flt = fltFile({2, 2, 2}, ramp(8), true);
  const std::string all = dir.path("all.flt");
  support::writeFile(all, "earlier ");
  for (const char *redirection : {">>", ">>", ">"})
  {
    const auto result = run("/bin/sh", {"sh", "-c", "\"$0\" -q \"$1\" /dev/stdout " + std::string(redirection) + " \"$2\"",
                                        importTool, image, all});
    EXPECT_EQ(result.status, 1) << result.err;
  }
  EXPECT_EQ(support::readFile(all), flt);
  ASSERT_EQ(run("/bin/sh", {"sh", "-c", "\"$0\" -q \"$1\" /dev/stdout >> \"$2\"", importTool, image, all}).status, 1);
  EXPECT_EQ(support::readFile(all), flt + flt);
}

// volume-import looks at its output before it reads the input.
TEST_F(InputsAndSuffixes, VolumeImportRefusesAnOutputBeforeReading)
{
  const std::string image = dir.path("image.nrrd");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  for (const auto &[output, reason] : std::vector<std::pair<std::string, std::string>>{
         {dir.path(), "Is a directory"}, {dir.path("missing/out.flt"), "No such file or directory"}})
  {
    const auto result = runImport({image, output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot write " + output + ": " + reason + "\nUnable to open file " + output + "\n");
  }
}

class ListedSuffix : public InputsAndSuffixes, public testing::WithParamInterface<const char *>
{
};

// Every suffix that volume-export lists is written, and reads back as the
// very series that was written.
TEST_P(ListedSuffix, IsWrittenAndReadsBack)
{
  const std::string name = dir.path(std::string("dwi") + GetParam());
  ASSERT_EQ(runExport({"-q", series, name}).status, 1);
  ASSERT_EQ(runImport({"-q", name, dir.path("back.flt")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("back.flt")), support::readFile(series));
}

INSTANTIATE_TEST_SUITE_P(Suffixes, ListedSuffix, testing::ValuesIn(listedSuffixes),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param + 1;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Suffixes that ITK knows but cannot write as a volume of floats that
// reads back are refused with the reason, before the FLT file is read.
TEST_F(InputsAndSuffixes, RefusesSuffixesThatAreNotWrittenWithTheReason)
{
  const std::string eightOr16Bits2D = "takes 2D images of 8 or 16 bits per pixel only";
  const std::vector<std::pair<std::string, std::string>> refused{
    {".png", eightOr16Bits2D}, {".jpg", eightOr16Bits2D}, {".JPEG", eightOr16Bits2D}, {".bmp", eightOr16Bits2D},
    {".dcm", "takes no floating-point pixels"}, {".lsm", "takes pixels of 8 or 16 bits only"},
    {".pic", "takes pixels of 8 or 16 bits only"}, {".jp2", "writes no file at all in ITK 5.2"},
    {".nia", "writes a text form of NIfTI that no reader of ITK reads back"}, {".mnc.gz", "is read, not written"}};
  for (const auto &[suffix, reason] : refused)
  {
    const std::string name = dir.path("out" + suffix);
    const auto result = runExport({volume, name});
    EXPECT_EQ(result.status, 255) << suffix;
    EXPECT_EQ(result.out, "") << suffix;
    EXPECT_EQ(result.err, "volume-export: cannot write " + name + ": ITK's writer of its format " + reason +
                            "; the suffixes written are" + listedSuffixesText() + "\n");
  }
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"series.flt", "volume.flt"}));
}

// Suffixes are matched without regard to case: the writers get them in
// lower case, the files keep the names given (their companions in lower
// case, as headers name them).
TEST_F(InputsAndSuffixes, SuffixesInAnyCaseAreWritten)
{
  struct Case
  {
    std::string suffix;
    std::vector<std::string> files; // of sample 0, as written, then as a reader needs them
    std::vector<std::string> readable;
  };
  const std::vector<Case> cases{{".NII", {"d000.NII"}, {"r.nii"}},
                                {".Nii.Gz", {"d000.Nii.Gz"}, {"r.nii.gz"}},
                                {".HDR", {"d000.HDR", "d000.img"}, {"r.hdr", "r.img"}},
                                {".MHA", {"d000.MHA"}, {"r.mha"}},
                                {".GIPL", {"d000.GIPL"}, {"r.gipl"}},
                                {".NRRD", {"d000.NRRD"}, {"r.nrrd"}}};
  for (const Case &c : cases)
  {
    support::TempDir out;
    const auto result = runExport({"-q", series, out.path("d" + c.suffix)});
    ASSERT_EQ(result.status, 1) << c.suffix << " " << result.err;
    EXPECT_EQ(result.err, "") << c.suffix;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      support::writeFile(out.path(c.readable[i]), support::readFile(out.path(c.files[i])));
    EXPECT_EQ(support::readImage3D(out.path(c.readable[0])).values, ramp(8, 0.5f)) << c.suffix;
  }
}

// A name that is a suffix alone names the files of a series by their
// numbers.
TEST_F(InputsAndSuffixes, ANameThatIsASuffixAloneNumbersTheSeries)
{
  support::TempDir out;
  const auto result = run("/bin/sh", {"sh", "-c", "cd \"$0\" && exec \"$1\" -q \"$2\" .nii.gz", out.path(), exportTool, series});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::listFolder(out.path()), (std::vector<std::string>{"000.nii.gz", "001.nii.gz"}));
}
} // namespace

// Work shows how far it has come on a terminal, once it has taken the
// delay (a second, or FLT_PROGRESS_DELAY), on one line of standard error
// that is cleared at the end; a pipe sees nothing of it, nor does a short
// run.
TEST_F(InputsAndSuffixes, ProgressIsShownOnATerminalOnly)
{
  const std::uint32_t samples = 5;
  support::writeFile(series, fltFile({4, 4, 4, samples}, ramp(64 * samples), true));
  const std::string name = dir.path("dwi.nrrd");
  const std::string command = "'" + exportTool + "' '" + series + "' '" + name + "' > /dev/null";

  const auto onTerminal = run("/usr/bin/script", {"script", "-qfec", "FLT_PROGRESS_DELAY=0 " + command, "/dev/null"});

  EXPECT_EQ(onTerminal.status, 1);
  const std::string last = "\rvolume-export: " + name + "  5 of 5 samples [" + std::string(30, '=') + "]\033[K\r\033[K";
  ASSERT_GE(onTerminal.out.size(), last.size()) << onTerminal.out;
  EXPECT_EQ(onTerminal.out.substr(onTerminal.out.size() - last.size()), last);

  const auto shortRun = run("/usr/bin/script", {"script", "-qfec", command, "/dev/null"});
  EXPECT_EQ(shortRun.status, 1);
  EXPECT_EQ(shortRun.out, "");

  const auto throughPipes = run("/usr/bin/env", {"env", "FLT_PROGRESS_DELAY=0", exportTool, series, name});
  EXPECT_EQ(throughPipes.status, 1);
  EXPECT_EQ(throughPipes.err, "");
}

// An import counts the samples it has written, as the export counts those
// it writes: the files of a numbered series, the volumes of a 4D image read
// a sample at a time.
TEST_F(InputsAndSuffixes, ProgressOfAnImportCountsItsSamples)
{
  const std::uint32_t samples = 5;
  support::writeFile(series, fltFile({4, 4, 4, samples}, ramp(64 * samples), true));
  for (const auto &[name, fourD] :
       {std::pair<std::string, bool>{dir.path("dwi.nrrd"), false}, {dir.path("dwi4d.nii"), true}})
  {
    ASSERT_EQ(runExport(fourD ? std::vector<std::string>{"-q", "--4d", series, name}
                              : std::vector<std::string>{"-q", series, name})
                .status,
              1);
    const std::string flt = dir.path("back.flt");
    const std::string command = "'" + importTool + "' '" + name + "' '" + flt + "' > /dev/null";

    const auto onTerminal =
      run("/usr/bin/script", {"script", "-qfec", "FLT_PROGRESS_DELAY=0 " + command, "/dev/null"});

    EXPECT_EQ(onTerminal.status, 1);
    const std::string last =
      "\rvolume-import: " + name + "  5 of 5 samples [" + std::string(30, '=') + "]\033[K\r\033[K";
    ASSERT_GE(onTerminal.out.size(), last.size()) << onTerminal.out;
    EXPECT_EQ(onTerminal.out.substr(onTerminal.out.size() - last.size()), last);
    EXPECT_EQ(support::readFile(flt), support::readFile(series));

    const auto quiet =
      run("/usr/bin/script", {"script", "-qfec", "FLT_PROGRESS_DELAY=0 " + command + " -q", "/dev/null"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
  }
}

// A 4D image written a sample at a time (plain or compressed here) shows
// its samples as they go into the file, as one written whole does.
TEST_F(InputsAndSuffixes, ProgressOfA4DImageCountsItsSamples)
{
  const std::uint32_t samples = 5;
  support::writeFile(series, fltFile({4, 4, 4, samples}, ramp(64 * samples), true));
  for (const std::string suffix : {".nii", ".nii.gz", ".nrrd", ".mha", ".h5"})
  {
    const std::string name = dir.path("dwi" + suffix);
    const std::string command = "FLT_PROGRESS_DELAY=0 '" + exportTool + "' --4d '" + series + "' '" + name + "' > /dev/null";

    const auto onTerminal = run("/usr/bin/script", {"script", "-qfec", command, "/dev/null"});

    EXPECT_EQ(onTerminal.status, 1) << suffix;
    const std::string last = "\rvolume-export: " + name + "  5 of 5 samples [" + std::string(30, '=') + "]\033[K\r\033[K";
    ASSERT_GE(onTerminal.out.size(), last.size()) << onTerminal.out;
    EXPECT_EQ(onTerminal.out.substr(onTerminal.out.size() - last.size()), last) << suffix;
    // The first sample is drawn at once: nothing was drawn before it.
    EXPECT_NE(onTerminal.out.find("  1 of 5 samples ["), std::string::npos) << suffix;
  }
}
