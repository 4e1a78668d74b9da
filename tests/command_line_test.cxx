// The options of both tools around their positional file names, the 4D
// and reference-geometry outputs of volume-export, and runs inside
// pipelines (quiet, conventional statuses, a reader that goes away).

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
// The ending shared by all complaints about options, with the tool's plain name and not the path
// it was started by.
std::string seeHelp(const std::string &tool)
{
  return " (" + tool + " --help lists the options)\n";
}

// Adds an input path and a way to fill it to the common fixture. The input file does not exist
// until a test writes it, which some tests leave out on purpose.
class CommandLine : public support::ToolTest
{
protected:
  // Each sample has 3 x 4 x 5 = 60 voxels and the values run on from sample to sample, so sample t
  // starts at 60 * t + 0.25. Sample 1, for example, is ramp(60, 60.25f).
  void writeSeries(std::uint32_t samples)
  {
    support::writeFile(input, fltFile({3, 4, 5, samples}, ramp(60 * samples, 0.25f), true));
  }

  // Built from the folder of the base class, which is complete before the members of this class
  // are initialized.
  const std::string input = dir.path("in.flt");
};

// A command line that has to be refused, with the exact status and message expected for it.
struct RefusedLine
{
  // Becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits.
  const char *name;
  // True runs volume-export, false volume-import.
  bool exporting;
  // The words IN and OUT stand for the paths of the input and the output, which are filled in when
  // the test runs.
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

class RefusedCommandLine : public CommandLine, public testing::WithParamInterface<RefusedLine>
{
};
} // namespace

// A refused command line touches no file and prints nothing on standard
// output: the message on standard error names what is wrong.
TEST_P(RefusedCommandLine, EndsBeforeAnyFileIsTouched)
{
  const RefusedLine &c = GetParam();
  // The input is a valid file, so the command line is the one thing left to complain about.
  writeSeries(2);
  std::vector<std::string> arguments;
  // The table of cases is set up before any test has its folder, so the real paths can be put in
  // only here. Just whole words are replaced; an option such as --like= passes unchanged.
  for (const std::string &word : c.arguments)
    arguments.push_back(word == "IN" ? input : word == "OUT" ? dir.path("out.nrrd") : word);

  const auto result = c.exporting ? runExport(arguments) : runImport(arguments);

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  // The input is still the only file: no output was created, not even an empty one.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"in.flt"});
}

// When several words are wrong, the first one counts: --one --two complains about --one, and
// --bogus --help about --bogus without showing the help. The word after --gzip-level is its value
// even with a dash in front, so -6 is reported as a bad number and not as an unknown option. The
// values 0 and 13 lie just outside the accepted range. Options of one tool are unknown to the
// other.
INSTANTIATE_TEST_SUITE_P(
  Options, RefusedCommandLine,
  testing::Values(
    RefusedLine{"unknownLongOption", true, {"--bogus", "IN", "OUT"}, 255,
                "volume-export: unknown option --bogus" + seeHelp("volume-export")},
    RefusedLine{"unknownShortOptionAfterTheNames", true, {"IN", "OUT", "-x"}, 255,
                "volume-export: unknown option -x" + seeHelp("volume-export")},
    RefusedLine{"unknownOptionUnderPosixExit", true, {"--posix-exit", "IN", "OUT", "--bogus"}, 1,
                "volume-export: unknown option --bogus" + seeHelp("volume-export")},
    RefusedLine{"firstOfTwoUnknownOptions", true, {"--one", "--two", "IN", "OUT"}, 255,
                "volume-export: unknown option --one" + seeHelp("volume-export")},
    RefusedLine{"exportOptionGivenToImport", false, {"--4d", "IN", "OUT"}, 255,
                "volume-import: unknown option --4d" + seeHelp("volume-import")},
    RefusedLine{"likeGivenToImport", false, {"--like", "IN", "IN", "OUT"}, 255,
                "volume-import: unknown option --like" + seeHelp("volume-import")},
    RefusedLine{"likeWithoutItsValue", true, {"IN", "OUT", "--like"}, 255,
                "volume-export: option --like needs a value" + seeHelp("volume-export")},
    RefusedLine{"likeWithAnEmptyValue", true, {"--like=", "IN", "OUT"}, 255,
                "volume-export: option --like needs a value" + seeHelp("volume-export")},
    RefusedLine{"unknownOptionBeforeHelp", true, {"--bogus", "--help"}, 255,
                "volume-export: unknown option --bogus" + seeHelp("volume-export")},
    RefusedLine{"gzipLevelBelowOne", true, {"--gzip-level", "0", "IN", "OUT"}, 255,
                "volume-export: option --gzip-level needs a number from 1 to 12, not '0'" + seeHelp("volume-export")},
    RefusedLine{"gzipLevelBeyondTwelve", true, {"IN", "OUT", "--gzip-level=13"}, 255,
                "volume-export: option --gzip-level needs a number from 1 to 12, not '13'" + seeHelp("volume-export")},
    RefusedLine{"gzipLevelThatIsNoNumber", true, {"--gzip-level", "-6", "IN", "OUT"}, 255,
                "volume-export: option --gzip-level needs a number from 1 to 12, not '-6'" + seeHelp("volume-export")},
    RefusedLine{"gzipLevelGivenToImport", false, {"--gzip-level", "6", "IN", "OUT"}, 255,
                "volume-import: unknown option --gzip-level" + seeHelp("volume-import")},
    RefusedLine{"noGradGivenToExport", true, {"--no-grad", "IN", "OUT"}, 255,
                "volume-export: unknown option --no-grad" + seeHelp("volume-export")}),
  [](const testing::TestParamInfo<RefusedLine> &info) { return info.param.name; });

TEST_F(CommandLine, HelpListsEveryOptionOnStandardOutput)
{
  // Every row of the help, in its order: the list is complete, as the
  // count of rows below checks.
  const std::vector<std::string> exportOptions{"--4d",         "--header-only", "--like IMAGE",  "--threads N",
                                               "--gzip-level N", "--bval FILE", "--bvec FILE",   "--grad FILE",
                                               "--export-grad FILE", "-q, --quiet", "--posix-exit", "--legacy-exit",
                                               "-h, --help",   "--version",     "--  "};
  const std::vector<std::string> importOptions{"--grad FILE", "--no-grad",  "-q, --quiet", "--posix-exit",
                                               "--legacy-exit", "-h, --help",  "--version",  "--  "};
  // A row starts with two spaces and a dash, so continuation lines of a description are not
  // counted. Starting the next search at at + 1 steps over the row just found.
  const auto rowsOf = [](const std::string &help) {
    std::size_t rows = 0;
    for (std::size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1))
      ++rows;
    return rows;
  };
  for (const std::string help : {"-h", "--help"})
  {
    for (const auto &[tool, options] : {std::make_pair(exportTool, exportOptions), std::make_pair(importTool, importOptions)})
    {
      // The request for help stands between two file names and still wins over the conversion. It
      // ends with 0, although a successful conversion ends with 1 by default.
      const auto result = run(tool, {tool, "in.flt", help, "out.nrrd"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      const std::string name = tool == exportTool ? "volume-export" : "volume-import";
      // rfind with position 0 can match only at the very start, so this checks how the text
      // begins.
      EXPECT_EQ(result.out.rfind("Usage: " + name + " [options] ", 0), 0u) << result.out;
      std::size_t previous = 0;
      for (const std::string &option : options)
      {
        // The line break and the two spaces tie the match to the start of a row; without them,
        // --grad FILE would also be found inside --export-grad FILE.
        const std::size_t row = result.out.find("\n  " + option);
        EXPECT_NE(row, std::string::npos) << name << " " << option;
        EXPECT_GT(row, previous) << name << " lists " << option << " out of its order";
        // For a missing row this is npos, which no later row can exceed, so the options after it
        // fail the order check too. The first failure reported is the one to look at.
        previous = row;
      }
      EXPECT_EQ(rowsOf(result.out), options.size()) << result.out;
    }
  }
  // volume-import reads the table beside the image without being asked.
  const std::string importHelp = runImport({"--help"}).out;
  EXPECT_NE(importHelp.find("The image's diffusion gradient table, FSL's NAME.bval and NAME.bvec beside it\n"),
            std::string::npos)
    << importHelp;
  EXPECT_NE(importHelp.find("  --no-grad       import the image without its gradient table (a DWI NRRD's\n"),
            std::string::npos)
    << importHelp;
  // Asking for help creates no file in the test's folder.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{});
}

TEST_F(CommandLine, VersionIsTheToolsNameAndTheProjectsVersion)
{
  for (const std::string &tool : {exportTool, importTool})
  {
    const auto result = run(tool, {tool, "--version", "--posix-exit"});
    EXPECT_EQ(result.status, 0);
    // Built from FLT_VERSION, so the test needs no change when the version does.
    EXPECT_EQ(result.out, std::string(tool == exportTool ? "volume-export " : "volume-import ") +
                            FLT_VERSION + "\n");
    EXPECT_EQ(result.err, "");
  }
}

// Fewer than two file names still give the usage line on standard output,
// whatever options stand around them.
TEST_F(CommandLine, UsageLineWithOptionsButOneFileName)
{
  const std::string tail = " dwiFileName itkFilename byteorder('b'|'l').\n volume-export --help lists the options; the "
                           "exit status is 1 on success and 255 on failure, 0 and 1 with --posix-exit or "
                           "FLT_POSIX_EXIT=1.\n";
  // The option is not counted as a file name, so one name is left and the usage line appears. It
  // is printed in spite of -q, and before the input is opened, as no file was written here.
  const auto plain = runExport({"-q", input});
  EXPECT_EQ(plain.status, 255);
  EXPECT_EQ(plain.out, " Usage: " + exportTool + tail);
  const auto posix = runExport({input, "--posix-exit"});
  // The same status 1 that means success without --posix-exit.
  EXPECT_EQ(posix.status, 1);
  EXPECT_EQ(posix.out, " Usage: " + exportTool + tail);
}

// Options may stand before, between or after the file names; the third
// positional word is still the byte order.
TEST_F(CommandLine, OptionsMayStandAnywhere)
{
  // The file is written in the byte order that this machine does not use, and the third positional
  // word names that order. The test therefore works on machines of either kind.
  const bool machineBig = !support::machineIsLittleEndian();
  support::writeFile(input, fltFile({2, 1, 1}, {1.5f, -2.0f}, machineBig));
  const std::string output = dir.path("out.nrrd");
  const std::string otherOrder = machineBig ? "l" : "b";
  // The option moves through the positions while the other words keep their order. In the last
  // list a fourth positional word follows the byte order and has no effect.
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"-q", input, output, otherOrder},
        std::vector<std::string>{input, "--quiet", output, otherOrder},
        std::vector<std::string>{input, output, otherOrder, "-q"},
        std::vector<std::string>{input, output, "-q", otherOrder, "ignored"}})
  {
    const auto result = runExport(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The comparison is made on bits because the voxels are expected with their bytes reversed:
    // 1.5 is 0x3fc00000 and has to come out as 0x0000c03f.
    auto expected = support::bitsOf({1.5f, -2.0f});
    for (auto &bits : expected)
      bits = __builtin_bswap32(bits);
    EXPECT_EQ(support::bitsOf(support::readImage3D(output).values), expected);
  }
}

TEST_F(CommandLine, DoubleDashEndsTheOptions)
{
  const std::string dashed = dir.path("-x.flt");
  support::writeFile(dir.path("-x.flt"), fltFile({2, 2, 2}, ramp(8), true));
  // Relative names starting with '-' are file names after "--" only.
  const auto refused = runExport({"-x.flt", "out.nrrd"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "volume-export: unknown option -x.flt" + seeHelp("volume-export"));

  // Everything after the two dashes is positional, while the -q in front of them still works as an
  // option.
  const auto result = runExport({"-q", "--", dashed, dir.path("--out.nrrd")});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readImage3D(dir.path("--out.nrrd")).values, ramp(8));
}

TEST_F(CommandLine, QuietPrintsNothingButFailures)
{
  writeSeries(2);
  const auto exported = runExport({"-q", input, dir.path("dwi.nrrd")});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.out, "");
  EXPECT_EQ(exported.err, "");
  // Sample 1 starts after the 60 voxels of sample 0, at 0.25 + 60.
  EXPECT_EQ(support::readImage3D(dir.path("dwi001.nrrd")).values, ramp(60, 60.25f));

  const auto imported = runImport({"--quiet", dir.path("dwi001.nrrd"), dir.path("back.flt")});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(imported.err, "");
  // Compared byte for byte: importing one exported sample gives the FLT file of a single volume,
  // with three sizes instead of four.
  EXPECT_EQ(support::readFile(dir.path("back.flt")), fltFile({3, 4, 5}, ramp(60, 60.25f), true));

  // The reader's own complaints about a file are failures too.
  support::writeFile(input, support::fltBytes({3, 1, 1, 1, 8, 1}, {1.0f}, true));
  // Quiet covers standard output only; the reason for the failure must still reach standard error,
  // and the status stays that of a failure.
  const auto refused = runExport({"-q", input, dir.path("x.nrrd")});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Errors occured when trying to open " + input + "\n");
}

// Without the option, 1 means success and 255 failure; with it, 1 means failure. A script that
// checks for 1 therefore has to know which convention is in force.
TEST_F(CommandLine, PosixExitGivesZeroOnSuccessAndOneOnFailure)
{
  writeSeries(2);
  const auto exported = runExport({"--posix-exit", "-q", input, dir.path("dwi.nii")});
  EXPECT_EQ(exported.status, 0);
  const auto imported = runImport({dir.path("dwi000.nii"), dir.path("back.flt"), "--posix-exit"});
  EXPECT_EQ(imported.status, 0);
  // This run was not given -q, so the progress text is expected: the option changes the status and
  // not the output.
  EXPECT_NE(imported.out, "");

  const auto missing = runExport({"--posix-exit", dir.path("missing.flt"), dir.path("x.nii")});
  EXPECT_EQ(missing.status, 1);
  // Three lines in this order: two from opening the file and then the tool's own, which adds the
  // system's reason.
  EXPECT_EQ(missing.err, "Unable to open file " + dir.path("missing.flt") +
                           "\nErrors occured when trying to open " + dir.path("missing.flt") +
                           "\nvolume-export: cannot read " + dir.path("missing.flt") + ": No such file or directory\n");
  const auto unreadable = runImport({"--posix-exit", dir.path("missing.nii"), dir.path("x.flt")});
  EXPECT_EQ(unreadable.status, 1);
}

// The statuses that a shell or a lab chooses once with FLT_POSIX_EXIT, and
// the options that override it, the last of them counting; a value that is
// neither 1 nor 0 keeps the default with a warning.
struct ExitStatusChoice
{
  const char *name;
  const char *environment; // FLT_POSIX_EXIT's value, null for unset
  // Placed directly after the tool's name, in front of the file names.
  std::vector<std::string> options;
  // Expected from both tools, as is the failure status below.
  int success;
  int failure;
  // The default lets the rows that expect no warning leave this out.
  bool warned = false;
};

class ExitStatuses : public CommandLine, public testing::WithParamInterface<ExitStatusChoice>
{
protected:
  // Starts the tool through env, which then becomes the tool, so the status that arrives is the
  // tool's own. For an unset variable with --posix-exit the words are: env -u FLT_POSIX_EXIT tool
  // --posix-exit, followed by the arguments.
  support::RunResult runWithEnvironment(const std::string &tool, const std::vector<std::string> &arguments)
  {
    const ExitStatusChoice &c = GetParam();
    std::vector<std::string> argv{"env"};
    // Null and empty are different cases: an empty text sets the variable to nothing, while null
    // removes it, so that a value from the environment of the test run cannot leak in.
    if (c.environment)
      argv.push_back(std::string("FLT_POSIX_EXIT=") + c.environment);
    else
      argv.insert(argv.end(), {"-u", "FLT_POSIX_EXIT"});
    argv.push_back(tool);
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run("/usr/bin/env", argv);
  }
};

TEST_P(ExitStatuses, OnSuccessAndFailureOfBothTools)
{
  const ExitStatusChoice &c = GetParam();
  writeSeries(2);
  const std::string image = dir.path("dwi000.nrrd");
  // The order matters: the export writes dwi000.nrrd, which the import then reads.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs{
    {exportTool, {input, dir.path("dwi.nrrd")}}, {importTool, {image, dir.path("back.flt")}}};
  for (const auto &[tool, files] : runs)
  {
    const std::string name = tool == exportTool ? "volume-export" : "volume-import";
    // The warning is expected even though the runs use -q. A row that is marked as warned needs a
    // value for the variable, since the value becomes part of the text.
    const std::string warning = !c.warned ? "" : name + ": FLT_POSIX_EXIT value '" + c.environment +
                                                   "' is not 1 or 0: ending with status 1 on success and 255 on failure\n";
    std::vector<std::string> arguments{"-q"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const auto success = runWithEnvironment(tool, arguments);
    EXPECT_EQ(success.status, c.success) << name;
    EXPECT_EQ(success.err, warning) << name;

    // The same missing input is used for both tools. Their complaints differ, so just the
    // beginning of standard error is compared, where the warning has to stand.
    const auto failure = runWithEnvironment(tool, {"-q", dir.path("missing"), dir.path("x.nrrd")});
    EXPECT_EQ(failure.status, c.failure) << name;
    EXPECT_EQ(failure.err.substr(0, warning.size()), warning) << name;
  }
  // The file left by the import holds the first sample, whichever convention for the statuses was
  // in force.
  EXPECT_EQ(support::readFile(dir.path("back.flt")), fltFile({3, 4, 5}, ramp(60, 0.25f), true));
}

// Unset, empty and 0 all mean the default and give no warning. The value has to match exactly, so
// 1 with a space in front is warned of. An option on the command line settles the question before
// the value matters: true together with --posix-exit gives no warning.
INSTANTIATE_TEST_SUITE_P(
  Environment, ExitStatuses,
  testing::Values(ExitStatusChoice{"unset", nullptr, {}, 1, 255},
                  ExitStatusChoice{"empty", "", {}, 1, 255},
                  ExitStatusChoice{"zero", "0", {}, 1, 255},
                  ExitStatusChoice{"one", "1", {}, 0, 1},
                  ExitStatusChoice{"oneOverriddenByLegacyExit", "1", {"--legacy-exit"}, 1, 255},
                  ExitStatusChoice{"unsetOverriddenByPosixExit", nullptr, {"--posix-exit"}, 0, 1},
                  ExitStatusChoice{"zeroOverriddenByPosixExit", "0", {"--posix-exit"}, 0, 1},
                  ExitStatusChoice{"lastOptionCountsLegacy", "1", {"--posix-exit", "--legacy-exit"}, 1, 255},
                  ExitStatusChoice{"lastOptionCountsPosix", nullptr, {"--legacy-exit", "--posix-exit"}, 0, 1},
                  ExitStatusChoice{"yesIsWarnedOf", "yes", {}, 1, 255, true},
                  ExitStatusChoice{"oneWithSpaceIsWarnedOf", " 1", {}, 1, 255, true},
                  ExitStatusChoice{"otherValueOverriddenWithoutWarning", "true", {"--posix-exit"}, 0, 1}),
  [](const testing::TestParamInfo<ExitStatusChoice> &info) { return info.param.name; });

// A reader of standard output that has gone away (`| head`) does not stop
// the conversion: every file is still written whole.
TEST_F(CommandLine, AClosedStandardOutputDoesNotStopTheConversion)
{
  // Forty samples make the tool print again and again after the reader has gone, not just once at
  // the end.
  writeSeries(40);
  const auto exported = support::runWithClosedOutput(exportTool, {exportTool, input, dir.path("dwi.nrrd")});
  EXPECT_EQ(exported.status, 1) << exported.err;
  EXPECT_EQ(exported.err, "");
  // The first and the last sample: the last one shows that the run went on to its end. It starts
  // at 60 * 39 + 0.25 = 2340.25.
  for (std::uint32_t t : {0u, 39u})
  {
    char name[32];
    std::snprintf(name, sizeof name, "dwi%03u.nrrd", t);
    EXPECT_EQ(support::readImage3D(dir.path(name)).values, ramp(60, 0.25f + 60.0f * t)) << name;
  }
  // Reads the last image of the export above, so the export has to come first.
  const auto imported =
    support::runWithClosedOutput(importTool, {importTool, dir.path("dwi039.nrrd"), dir.path("back.flt")});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(support::readFile(dir.path("back.flt")), fltFile({3, 4, 5}, ramp(60, 0.25f + 60.0f * 39), true));
}

// Under a file-size limit (ulimit -f) a write that goes beyond it fails
// with its reason, as on a full disk, instead of ending the process by
// SIGXFSZ: the failure status, the reason, and the old file kept.
TEST_F(CommandLine, AFileSizeLimitIsAFailureWithItsReason)
{
  // 32 x 32 x 4 voxels of four bytes are 16384 bytes. The limit of 8 below means 4096 bytes in
  // blocks of 512, or 8192 where the shell counts in 1024, so the output is too large either way.
  support::writeFile(input, fltFile({32, 32, 4}, ramp(4096), true));
  const std::string image = dir.path("image.nrrd");
  // Made without the limit, so that the import has a whole image to read and fails on its output
  // alone.
  ASSERT_EQ(runExport({"-q", input, image}).status, 1);
  const std::vector<std::pair<std::string, std::string>> runs{{exportTool, dir.path("old.nrrd")},
                                                               {importTool, dir.path("out.flt")}};
  for (const auto &[tool, output] : runs)
  {
    const std::string source = tool == exportTool ? input : image;
    support::writeFile(output, "old");
    // The tool gets -q in any case; a second one changes nothing and keeps the default statuses,
    // so the same command line serves both conventions.
    for (const std::string exitOption : {"-q", "--posix-exit"})
    {
      // The first word after the script becomes $0, here the tool, and the rest are $1 to $3. With
      // exec the tool takes the place of the shell, so the status is its own, and the limit
      // applies to that one process.
      const auto result = run("/bin/sh", {"sh", "-c", "ulimit -f 8 && exec \"$0\" -q \"$1\" \"$2\" \"$3\"", tool,
                                          exitOption, source, output});
      EXPECT_EQ(result.status, exitOption == "-q" ? 255 : 1) << tool << " " << result.err;
      EXPECT_NE(result.err.find("File too large"), std::string::npos) << tool << " " << result.err;
      // Checked after each run, since a failed write must keep the earlier file in both
      // conventions.
      EXPECT_EQ(support::readFile(output), "old") << tool;
    }
  }
}

TEST_F(CommandLine, ImportRefusesToOverwriteItsInput)
{
  const std::string image = dir.path("x.nii");
  support::writeImage(image, {2, 2, 2}, ramp(8));
  const std::string before = support::readFile(image);
  const std::string hardLink = dir.path("same.nii");
  // A second name for the same file: comparing the two paths as text would not show that writing
  // the output destroys the input.
  ASSERT_EQ(link(image.c_str(), hardLink.c_str()), 0);
  for (const std::string &output : {image, hardLink})
  {
    const auto result = runImport({image, output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "volume-import: will not overwrite the input " + image + " with the output " +
                            output + "\n");
    // The check has to come before the output is opened, as opening it for writing would already
    // empty the input.
    EXPECT_EQ(support::readFile(image), before);
  }
}

TEST_F(CommandLine, ExportRefusesToOverwriteItsInput)
{
  // An Analyze pair written under scan.hdr puts its voxels into scan.img.
  const std::string flt = dir.path("scan.img");
  const std::string original = fltFile({2, 2, 2}, ramp(8), true);
  support::writeFile(flt, original);
  const auto result = runExport({flt, dir.path("scan.hdr")});
  EXPECT_EQ(result.status, 255);
  // The message names the output as it was given, scan.hdr, although the file in danger is the
  // scan.img that belongs to it.
  EXPECT_EQ(result.err, "volume-export: will not overwrite the input " + flt + " with the output " +
                          dir.path("scan.hdr") + "\n");
  EXPECT_EQ(support::readFile(flt), original);
  // The header half of the pair must not have been written either.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"scan.img"});
}

TEST_F(CommandLine, FourDWritesOneImageOfEverySample)
{
  writeSeries(3);
  // Covers single files, a compressed one and formats whose header and voxels are in separate
  // files.
  for (const std::string suffix : {".nii", ".nii.gz", ".nrrd", ".mha", ".nhdr", ".hdr"})
  {
    const std::string output = dir.path("dwi" + suffix);
    const auto result = runExport({"--4d", input, output});
    // Ends the test at once on a failure, because there would be no image for the lines below to
    // read.
    ASSERT_EQ(result.status, 1) << suffix << result.err;
    EXPECT_EQ(result.err, "");
    const auto image = support::readImage4D(output);
    EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{3, 4, 5, 3})) << suffix;
    // The 3 x 60 values run through without a gap, so the samples lie one after another along the
    // fourth axis.
    EXPECT_EQ(image.values, ramp(180, 0.25f)) << suffix;
    // The numbered files of the default mode must not appear beside the 4D image.
    EXPECT_FALSE(support::fileExists(dir.path("dwi000" + suffix))) << suffix;
  }
  const auto result = runExport({"--4d", input, dir.path("one.nrrd")});
  EXPECT_NE(result.out.find(" Set size of the target 4D itk-format file: " + dir.path("one.nrrd") +
                            " to be: [3, 4, 5, 3]\n"),
            std::string::npos);
}

// The suffix is chosen with care: a VTK file cannot hold a 4D image, as the next test shows, so
// the run succeeds only if a single volume is still written as a 3D image.
TEST_F(CommandLine, FourDOfAVolumeIsTheVolumeAsWithoutTheOption)
{
  support::writeFile(input, fltFile({3, 4, 5}, ramp(60), true));
  const auto plain = runExport({input, dir.path("plain.vtk")});
  const auto fourD = runExport({input, "--4d", dir.path("fourD.vtk")});
  EXPECT_EQ(fourD.status, 1);
  EXPECT_EQ(support::readFile(dir.path("fourD.vtk")), support::readFile(dir.path("plain.vtk")));
}

TEST_F(CommandLine, FourDRefusesAFormatThatCannotHoldIt)
{
  writeSeries(2);
  for (const auto &[suffix, format] : {std::make_pair(".vtk", "VTK"), std::make_pair(".mrc", "MRC"),
                                      std::make_pair(".tif", "TIFF")})
  {
    const std::string output = dir.path(std::string("dwi") + suffix);
    const auto result = runExport({"--4d", input, output});
    EXPECT_EQ(result.status, 255);
    // The input has been read by then, as its data type is already printed; the refusal comes
    // after that and before any output.
    EXPECT_EQ(result.out, " Datatype is float.\n");
    EXPECT_EQ(result.err, "volume-export: the " + std::string(format) + " format of " + output +
                            " cannot hold a 4D image (NIfTI, Analyze, NRRD, MetaImage, GIPL, HDF5 and Stimulate files can)\n");
    EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"in.flt"});
  }
}

TEST_F(CommandLine, LikeGivesEveryImageTheReferencesGeometry)
{
  writeSeries(2);
  const std::string reference = dir.path("reference.nrrd");
  // One spacing and one origin serve all three axes, and rotated exchanges the first two axes, as
  // the direction matrix below shows.
  support::Geometry geometry;
  geometry.spacing = 2.5;
  geometry.origin = -7.0;
  geometry.rotated = true;
  support::writeImage(reference, {3, 4, 5}, ramp(60), geometry);

  ASSERT_EQ(runExport({"--like", reference, input, dir.path("dwi.mha")}).status, 1);
  // The other spelling of the option, with an equals sign and after the input, together with --4d.
  ASSERT_EQ(runExport({input, "--like=" + reference, "--4d", dir.path("all.mha")}).status, 1);

  // The expected geometry is read back from the reference, so both sides of the comparison went
  // through the same reader.
  const auto expected = support::readImage3D(reference);
  for (const std::string name : {"dwi000.mha", "dwi001.mha"})
  {
    const auto image = support::readImage3D(dir.path(name));
    EXPECT_EQ(image.spacing, expected.spacing) << name;
    EXPECT_EQ(image.origin, expected.origin) << name;
    EXPECT_EQ(image.direction, expected.direction) << name;
  }
  const auto all = support::readImage4D(dir.path("all.mha"));
  // A 3D reference says nothing about the fourth axis, which gets spacing 1, origin 0 and a
  // direction of its own.
  EXPECT_EQ(all.spacing, (std::vector<double>{2.5, 2.5, 2.5, 1.0}));
  EXPECT_EQ(all.origin, (std::vector<double>{-7.0, -7.0, -7.0, 0.0}));
  // The matrix is listed row by row. The upper left 3 x 3 block exchanges x and y as in the
  // reference, and the last row and column are those of the identity.
  EXPECT_EQ(all.direction, (std::vector<double>{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(all.values, ramp(120, 0.25f));
}

TEST_F(CommandLine, LikeRefusesAReferenceOfOtherSizesOrNone)
{
  writeSeries(2);
  const std::string reference = dir.path("reference.nrrd");
  // It differs from the volumes in the last size only, 6 instead of 5, so all three sizes have to
  // be compared.
  support::writeImage(reference, {3, 4, 6}, ramp(72));
  const std::string output = dir.path("dwi.nrrd");

  const auto mismatch = runExport({"--like", reference, input, output});
  EXPECT_EQ(mismatch.status, 255);
  EXPECT_EQ(mismatch.err, "volume-export: the reference image " + reference +
                            " has the sizes [3, 4, 6], but the volumes of the FLT file have [3, 4, 5]\n");

  const std::string missing = dir.path("missing.nii");
  const auto unreadable = runExport({"--like", missing, input, output});
  EXPECT_EQ(unreadable.status, 255);
  // Just the start is compared; what follows the colon is the reason that comes from reading the
  // image.
  EXPECT_EQ(unreadable.err.rfind("volume-export: cannot read the reference image " + missing + ": ", 0), 0u)
    << unreadable.err;
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"in.flt", "reference.nrrd"}));
}

// A reference gets every check that an input of volume-import gets: a FIFO
// blocked the export for ever, and a MetaImage Name longer than ITK's
// buffer made it abort.
TEST_F(CommandLine, LikeRefusesAReferenceThatVolumeImportWouldRefuse)
{
  writeSeries(2);
  // A complete header for 3 x 4 x 5 float voxels, which need 60 * 4 = 240 bytes of data after it.
  const std::string meta = "ObjectType = Image\nNDims = 3\nDimSize = 3 4 5\nElementType = MET_FLOAT\n"
                           "BinaryData = True\nElementDataFile = LOCAL\n";
  const std::string fifo = dir.path("reference.nii");
  // Opening a FIFO for reading waits for a writer, and there is none here, so the kind of file has
  // to be found out before it is opened.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string longName = dir.path("long-name.mha");
  // The 240 bytes of data are all there, which leaves the long Name as the only reason to refuse
  // this file.
  support::writeFile(longName, "Name = " + std::string(300, 'x') + "\n" + meta + std::string(240, '\0'));
  const std::string tooShort = dir.path("too-short.mha");
  // The header asks for 240 bytes of voxels and 8 follow, so the message has to give both totals,
  // header included.
  support::writeFile(tooShort, meta + std::string(8, '\0'));
  const std::pair<std::string, std::string> references[] = {
    {fifo, "The image file " + fifo + " is a FIFO, not a regular file."},
    {longName, "The image file " + longName +
                 " cannot be read: its header holds a Name, Comment, ObjectType or ObjectSubType of 300 characters, "
                 "longer than the 254 that ITK's MetaImage reader takes."},
    {tooShort, "The image file " + tooShort + " is too short: its header asks for " +
                 std::to_string(meta.size() + 240) + " bytes, but the file holds " + std::to_string(meta.size() + 8) +
                 " bytes."},
  };
  // Taken after the references exist, so the comparison in the loop shows whether a run added or
  // removed a file.
  const auto before = support::listFolder(dir.path());
  for (const auto &[reference, complaint] : references)
  {
    const auto result =
      runExport({"--like", reference, input, dir.path("dwi.nrrd")}, support::Limits{0, 0, 10});

    EXPECT_EQ(result.status, 255) << reference;
    // The reference is looked at after the FLT file has been opened, so this one line is already
    // out when the run is refused.
    EXPECT_EQ(result.out, " Datatype is float.\n") << reference;
    EXPECT_EQ(result.err, "volume-export: cannot read the reference image " + reference + ": " + complaint + "\n");
    EXPECT_EQ(support::listFolder(dir.path()), before) << reference;
  }
}

// An FLT file written to standard output gets no progress text mixed in.
TEST_F(CommandLine, ImportToStandardOutputWritesOnlyTheFltFile)
{
  const std::string image = dir.path("x.nrrd");
  support::writeImage(image, {2, 3, 4}, ramp(24, 0.5f));
  // The tool is not given -q, so it has to keep its text back because of the output's name. The
  // status is still 1, as for any other successful import.
  const auto result = support::runIntoPipe(importTool, {importTool, image, "/dev/stdout"});
  EXPECT_EQ(result.status, 1) << result.err;
  // Compared as a whole, so a single line of text before, after or between the bytes of the file
  // would be noticed.
  EXPECT_EQ(result.out, fltFile({2, 3, 4}, ramp(24, 0.5f), true));
}
