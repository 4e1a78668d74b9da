// The gradient table's formats and frame changes: FSL's, MRtrix's and
// Slicer's files read and refused, and the frames turned into each other.

#include "gradients/frameChanges.h"
#include "gradients/fslFrameRecord.h"
#include "gradients/fslTable.h"
#include "gradients/mrtrixTable.h"
#include "gradients/slicerDwiKeys.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace gradients;

namespace
{
const Matrix3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Leaves origin and entries unset; a test that compares a message built from them sets them
// itself.
GradientTable tableOf(std::vector<double> bValues, std::vector<Vector3> directions)
{
  GradientTable table;
  table.bValues = std::move(bValues);
  table.directions = std::move(directions);
  return table;
}

void expectNear(const GradientTable &actual, const GradientTable &expected)
{
  // The lengths must agree before the loop indexes both tables. ASSERT_EQ leaves only this
  // function, so the calling test runs on after a mismatch.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t j = 0; j < actual.size(); ++j)
  {
    EXPECT_NEAR(actual.bValues[j], expected.bValues[j], 1e-9) << j;
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(actual.directions[j][k], expected.directions[j][k], 1e-12) << j << " " << k;
  }
}

// A rotation of 30 degrees about z, then about x, and the same with its
// first column negated (a negative determinant).
Matrix3 oblique(bool reflected)
{
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // The product Rz * Rx, with the image axes as its columns: the first is (0.866, 0.5, 0).
  Matrix3 rotation{{{c, -s * c, s * s}, {s, c * c, -c * s}, {0, s, c}}};
  // Negating a whole column keeps the three perpendicular and of unit length, so the determinant
  // goes from 1 to -1 and nothing else about the frame changes.
  if (reflected)
    for (auto &row : rotation)
      row[0] = -row[0];
  return rotation;
}

// A pair of files that readFslTable must refuse, with the whole message expected. An empty bvec
// means that no such file is made, which is how missingBvec gets its "No such file or directory".
struct RefusedFslTable
{
  // Becomes part of the test's name in gtest, so it must be unique in the suite and made of
  // letters and digits.
  const char *name;
  std::string bval;
  std::string bvec;
  std::string message; // with B and V for the files' paths
};

class RefusedFslTables : public testing::TestWithParam<RefusedFslTable>
{
};
} // namespace

TEST(GradientTable, ReadsFslFilesOfAnyWhiteSpaceAndWritesThemBack)
{
  support::TempDir dir;
  const FslFiles files{dir.path("dwi.bval"), dir.path("dwi.bvec")};
  support::writeFile(files.bval, "0\t1000 2000.0\r\n");
  // One column per sample: the third reads 0.6, -0.8, 0 from top to bottom. The empty line between
  // the rows must not count as a row, or there would be four.
  support::writeFile(files.bvec, " 0 1 0.6\n\n0 0 -0.8\n0  0.0 0 \n");

  const GradientTable table = readFslTable(files);

  EXPECT_EQ(table.bValues, (std::vector<double>{0, 1000, 2000}));
  EXPECT_EQ(table.directions, (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0.6, -0.8, 0}}));
  // The texts are normalised, not copied from the input: single spaces, 2000.0 as 2000 and 0.0 as
  // 0, with a plain line feed after each row.
  EXPECT_EQ(fslBValText(table), "0 1000 2000\n");
  EXPECT_EQ(fslBVecText(table), "0 1 0.6\n0 0 -0.8\n0 0 0\n");
}

// MRtrix3 and dipy read a bvec file of one line per sample too, and dipy's
// own mark a b = 0 sample's direction "nan"; three lines of three are
// FSL's columns, as FSL reads them.
TEST(GradientTable, BvecFilesOfALinePerSampleAndOfNaNForBZeroAreRead)
{
  support::TempDir dir;
  const FslFiles files{dir.path("dwi.bval"), dir.path("dwi.bvec")};
  // Four lines for four b-values are taken as a line per sample, and a single nan in a line,
  // signed or in capitals, makes the whole direction zero. The second case fits both layouts: by
  // columns sample 1 is (1, 0, 0), by lines it would be (0, 0, 1), and columns win.
  const std::vector<std::tuple<std::string, std::string, std::vector<Vector3>>> cases{
    {"0 1000 2000 0\n", "nan nan nan\n1 0 0\n0 0.6 -0.8\n-nan 0 NaN\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 0.6, -0.8}, {0, 0, 0}}},
    {"0\n1000\n2000\n", "0 1 0\n0 0 1\n0 0 0\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {"0 1000 2000\n", "nan 1 0\nnan 0 1\nnan 0 0\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
  for (const auto &[bval, bvec, directions] : cases)
  {
    support::writeFile(files.bval, bval);
    support::writeFile(files.bvec, bvec);
    const GradientTable table = readFslTable(files);
    // NaN never equals itself, so this comparison also shows that no nan is left in the
    // directions.
    EXPECT_EQ(table.directions, directions) << bvec;
    EXPECT_EQ(table.origin, "the gradient table " + files.bval + ", " + files.bvec);
    // The word that checkSampleCount puts after the count in its message; it stays "columns" even
    // for a bvec file of a line per sample.
    EXPECT_EQ(table.entries, "columns");
  }
}

// A table file is read no further than the limit: one of the limit's
// length is a table, whatever the format.
TEST(GradientTable, TableFilesOfTheLargestLengthAreRead)
{
  support::TempDir dir;
  const FslFiles files{dir.path("dwi.bval"), dir.path("dwi.bvec")};
  // Four digits, largestTableFile - 5 spaces and the line feed make exactly largestTableFile
  // bytes.
  support::writeFile(files.bval, "1000" + std::string(largestTableFile - 5, ' ') + "\n");
  support::writeFile(files.bvec, "1\n0\n0\n");
  EXPECT_EQ(readFslTable(files).bValues, std::vector<double>{1000});
  const std::string path = dir.path("g.b");
  support::writeFile(path, "1 0 0 1000" + std::string(largestTableFile - 10, '\n'));
  EXPECT_EQ(readMrtrixTable(path).bValues, std::vector<double>{1000});
  // The row takes 10 bytes, so this file is one byte over the limit, while the one before met it
  // exactly. That the extra byte is an empty line makes no difference: length is judged, not
  // content.
  support::writeFile(path, "1 0 0 1000" + std::string(largestTableFile - 9, '\n'));
  try
  {
    readMrtrixTable(path);
    // Without this line a reader that accepts the file would let the test pass, since the
    // comparison of messages sits in the handler.
    ADD_FAILURE() << "no refusal";
  }
  catch (const GradientError &error)
  {
    EXPECT_EQ(std::string(error.what()), "the gradient table " + path +
                                           " holds more than 4 MiB, far more than a table of tens of thousands of "
                                           "samples");
  }
}

TEST_P(RefusedFslTables, NameTheFileAndWhatIsWrong)
{
  const RefusedFslTable &c = GetParam();
  support::TempDir dir;
  const FslFiles files{dir.path("t.bval"), dir.path("t.bvec")};
  support::writeFile(files.bval, c.bval);
  if (!c.bvec.empty())
    support::writeFile(files.bvec, c.bvec);
  std::string message = c.message;
  // The folder's path is known only at run time, so the cases write <B> and <V> where the message
  // names a file, and the real paths go in here.
  for (const auto &[mark, path] : {std::make_pair('B', files.bval), std::make_pair('V', files.bvec)})
    message = support::replaceAll(message, std::string("<") + mark + ">", path);
  try
  {
    readFslTable(files);
    FAIL() << "no refusal";
  }
  catch (const GradientError &error)
  {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// The shape of the bvec file decides which message applies. Two lines of three numbers count as
// two samples, so with four b-values the mismatch of 4 and 2 is named; four lines whose last has
// two numbers fit neither layout, although their number matches the b-values. A nan direction is
// refused here because sample 1 has b = 1000, whereas a nan b-value, inf or nanx is refused as a
// number. longerThanAnyTable is one byte over the limit: a digit and largestTableFile spaces.
INSTANTIATE_TEST_SUITE_P(
  Formats, RefusedFslTables,
  testing::Values(
    RefusedFslTable{"notANumber", "0 nan 1000\n", "0 1 0\n0 0 1\n0 0 0\n",
                    "line 1 of <B> holds 'nan', which is not a finite number"},
    RefusedFslTable{"infiniteDirection", "0 1000\n", "0 1\n0 inf\n0 0\n",
                    "line 2 of <V> holds 'inf', which is not a finite number"},
    RefusedFslTable{"word", "0 1000\n", "0 1\n0 0,5\n0 0\n",
                    "line 2 of <V> holds '0,5', which is not a finite number"},
    RefusedFslTable{"negativeB", "0 -5\n", "0 1\n0 0\n0 0\n", "the b-values of <B> hold -5, below 0"},
    RefusedFslTable{"twoLines", "0 1000\n", "0 1\n0 0\n",
                    "<V> has 2 lines of numbers; FSL's bvec files have 3 (x, y and z of every direction), or one "
                    "line of x, y and z per sample"},
    RefusedFslTable{"linesOfThreeForOtherSamples", "0 1000 1000 1000\n", "0 0 0\n1 0 0\n",
                    "<B> has 4 columns, but <V> has 2 lines of x, y and z"},
    RefusedFslTable{"linesOfThreeAndOfTwo", "0 1000 1000 1000\n", "0 0 0\n1 0 0\n0 1 0\n0 1\n",
                    "<V> has 4 lines of numbers; FSL's bvec files have 3 (x, y and z of every direction), or one "
                    "line of x, y and z per sample"},
    RefusedFslTable{"noDirectionForAWeightedSample", "0 1000\n", "0 nan\n0 nan\n0 nan\n",
                    "<V> gives sample 1 (from 0) no direction (nan), but its b-value is 1000, not 0"},
    RefusedFslTable{"noDirectionInALine", "0 1000\n", "0 0 0\n1 NaN 0\n",
                    "<V> gives sample 1 (from 0) no direction (nan), but its b-value is 1000, not 0"},
    RefusedFslTable{"wordThatBeginsAsNaN", "0 1000\n", "nanx 1\n0 0\n0 0\n",
                    "line 1 of <V> holds 'nanx', which is not a finite number"},
    RefusedFslTable{"longerThanAnyTable", "0" + std::string(largestTableFile, ' '), "0\n0\n0\n",
                    "the gradient table <B> holds more than 4 MiB, far more than a table of tens of thousands of "
                    "samples"},
    RefusedFslTable{"otherColumns", "0 1000 1000\n", "0 1\n0 0\n0 0\n", "<B> has 3 columns, but <V> has 2 in a line"},
    RefusedFslTable{"missingBvec", "0\n", "", "cannot read the gradient table <V>: No such file or directory"}),
  [](const testing::TestParamInfo<RefusedFslTable> &info) { return info.param.name; });

TEST(GradientTable, FslFilesAreNamedAfterTheImageWithoutItsSuffixes)
{
  // Besides .gz with the suffix before it, one suffix goes: x.y.nrrd keeps x.y. A dot in a
  // folder's name, as in a.b/dwi, or at the start of the file's name, as in .hidden, begins no
  // suffix.
  const std::vector<std::pair<std::string, std::string>> cases{
    {"dwi.nii.gz", "dwi"}, {"dwi.flt", "dwi"}, {"a.b/dwi.nii", "a.b/dwi"}, {"a.b/dwi", "a.b/dwi"},
    {"dwi", "dwi"},        {"x.y.nrrd", "x.y"}, {"/d/.hidden", "/d/.hidden"}};
  for (const auto &[image, base] : cases)
  {
    EXPECT_EQ(fslFilesOf(image).bval, base + ".bval") << image;
    EXPECT_EQ(fslFilesOf(image).bvec, base + ".bvec") << image;
  }
}

TEST(GradientTable, SampleCountsOtherThanTheDataSetsAreRefusedWithBoth)
{
  GradientTable table = tableOf({0, 1000}, {{0, 0, 0}, {1, 0, 0}});
  // Origin and entries supply the message's wording: origin, "has", the count, then entries.
  table.origin = "the gradient table t.bval, t.bvec";
  table.entries = "columns";
  EXPECT_NO_THROW(checkSampleCount(table, 2, "the FLT file dwi.flt"));
  try
  {
    checkSampleCount(table, 3, "the FLT file dwi.flt");
    FAIL() << "no refusal";
  }
  catch (const GradientError &error)
  {
    EXPECT_STREQ(error.what(), "the gradient table t.bval, t.bvec has 2 columns, but the FLT file dwi.flt has 3 samples");
  }
}

TEST(GradientTable, MrtrixFilesAreReadWithTheirCommentsAndRefusedLineByLine)
{
  support::TempDir dir;
  const std::string path = dir.path("g.b");
  // Each row holds x, y, z and then b. Comment lines, empty lines and the comment behind a row are
  // skipped on reading, and the text written back has none of them.
  support::writeFile(path, "# command_history: mrconvert\n0 0 0 0\n\n0.6 -0.8 0 1000 # a comment\n");
  const GradientTable table = readMrtrixTable(path);
  EXPECT_EQ(table.bValues, (std::vector<double>{0, 1000}));
  EXPECT_EQ(table.directions, (std::vector<Vector3>{{0, 0, 0}, {0.6, -0.8, 0}}));
  EXPECT_EQ(mrtrixTableText(table), "0 0 0 0\n0.6 -0.8 0 1000\n");

  const std::vector<std::pair<std::string, std::string>> refused{
    {"0 0 0 0\n1 0 0\n", "line 2 of " + path + " has 3 numbers; MRtrix's gradient files have 4 (x, y, z and b)"},
    {"1 0 0 NaN\n", "line 1 of " + path + " holds 'NaN', which is not a finite number"},
    {"1 0 0 -1000\n", "line 1 of " + path + " holds the b-value -1000, below 0"}};
  for (const auto &[text, message] : refused)
  {
    support::writeFile(path, text);
    try
    {
      readMrtrixTable(path);
      ADD_FAILURE() << text;
    }
    catch (const GradientError &error)
    {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(GradientTable, NumbersAreWrittenWithTenDigitsAndWithoutTheNoiseOfFrameChanges)
{
  // Ten significant digits turn 499.9999999999 into 500 and the square root of 0.5 into
  // 0.7071067812. Values as small as 2.2e-16 print as 0 without a sign, but 3e-5 is a real value
  // and must survive.
  const std::vector<std::pair<double, std::string>> cases{
    {0, "0"},        {-0.0, "0"},         {1e-17, "0"},           {-2.2e-16, "0"},
    {1000, "1000"},  {499.9999999999, "500"}, {std::sqrt(0.5), "0.7071067812"}, {-0.6, "-0.6"},
    {3e-5, "3e-05"}, {1234.5678, "1234.5678"}};
  for (const auto &[value, text] : cases)
    EXPECT_EQ(printedNumber(value), text) << value;
}

// FSL's image axes: the components along the columns of the direction,
// the first negated when its determinant is positive.
TEST(GradientTable, FslFramesFlipTheFirstAxisOfAPositiveDeterminant)
{
  const GradientTable world = tableOf({0, 1000, 1000}, {{0, 0, 0}, {1, 0, 0}, {0, 0.6, 0.8}});
  // The identity's determinant is 1, so sample 1 goes from (1, 0, 0) to (-1, 0, 0).
  expectNear(fslFromWorld(world, identity), tableOf({0, 1000, 1000}, {{0, 0, 0}, {-1, 0, 0}, {0, 0.6, 0.8}}));
  const Matrix3 mirrored{{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // The same result for another reason: the first axis itself points to -x, so the component along
  // it is already -1, and the negative determinant adds no flip.
  expectNear(fslFromWorld(world, mirrored), tableOf({0, 1000, 1000}, {{0, 0, 0}, {-1, 0, 0}, {0, 0.6, 0.8}}));
  const Matrix3 swapped{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}}; // determinant -1
  // The first axis is y and the second is x, so (0, 0.6, 0.8) becomes (0.6, 0, 0.8), without a
  // flip.
  expectNear(fslFromWorld(world, swapped), tableOf({0, 1000, 1000}, {{0, 0, 0}, {0, 1, 0}, {0.6, 0, 0.8}}));
  // x and y change sign and z stays, which is the step between LPS and RAS; a second application
  // would undo it.
  expectNear(otherWorldHandedness(world), tableOf({0, 1000, 1000}, {{0, 0, 0}, {-1, 0, 0}, {0, -0.6, 0.8}}));
}

// The sign that FSL's frame belongs to, its record beside the bvec file,
// and the change to the frame of the other sign: the same world either way.
TEST(GradientTable, FslFramesOfEitherSignAndTheirRecord)
{
  const Matrix3 swapped{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_EQ(determinantSignOf(identity), DeterminantSign::positive);
  EXPECT_EQ(determinantSignOf(swapped), DeterminantSign::negative);
  const GradientTable fsl = tableOf({0, 1000}, {{0, 0, 0}, {0.6, 0, 0.8}});
  // Along the identity's axes: FSL's frame of the negative sign.
  expectNear(fslOfOtherSign(fsl), tableOf({0, 1000}, {{0, 0, 0}, {-0.6, 0, 0.8}}));
  // Along the identity's axes, world and image components are the same, so undoing the flip of a
  // positive determinant gives the numbers of the other sign's frame.
  expectNear(worldFromFsl(fsl, identity), fslOfOtherSign(fsl));
  // The scheme lines take the components as they stand, 0.6 and not -0.6: no change of frame
  // happens in the writing.
  EXPECT_EQ(mrtrixHeaderSchemeText(fsl), "dw_scheme: 0,0,0,0\ndw_scheme: 0.6,0,0.8,1000\n");

  EXPECT_EQ(frameRecordBeside("/d/dwi.bvec"), "/d/dwi.bframe");
  EXPECT_EQ(frameRecordBeside("/d/dwi.txt"), "");
  support::TempDir dir;
  const std::string record = dir.path("dwi.bframe");
  // The record has not been written yet: an absent file gives no value instead of an exception, so
  // callers can tell "unknown" from either sign.
  EXPECT_EQ(readFrameRecord(record), std::nullopt);
  for (const DeterminantSign sign : {DeterminantSign::negative, DeterminantSign::positive})
  {
    support::writeFile(record, frameRecordText(sign));
    EXPECT_EQ(readFrameRecord(record), sign);
  }
  EXPECT_EQ(frameRecordText(DeterminantSign::negative), "determinant: negative\n");
  // A carriage return before the line feed must not make the record unreadable.
  support::writeFile(record, "determinant: positive\r\n");
  EXPECT_EQ(readFrameRecord(record), DeterminantSign::positive);
}

TEST(GradientTable, FrameChangesOfObliqueImagesGoBothWays)
{
  // The weighted directions have unit length, for example 0.48, 0.6, 0.64 with squares 0.2304 +
  // 0.36 + 0.4096 = 1, so a change of frame should only turn them.
  const GradientTable fsl =
    tableOf({0, 700, 1000, 3000}, {{0, 0, 0}, {1, 0, 0}, {0.6, 0, -0.8}, {0.48, 0.6, 0.64}});
  for (const bool reflected : {false, true})
  {
    const Matrix3 direction = oblique(reflected);
    const GradientTable world = worldFromFsl(fsl, direction);
    // Going there and back would also succeed if both functions shared a mistake in the sign, so
    // the checks below measure the world directions against the image axes themselves.
    expectNear(fslFromWorld(world, direction), fsl);
    // The second FSL component lies along the second axis whatever the
    // determinant; the first along the first axis only when it is negative.
    const Vector3 &axis = {direction[0][1], direction[1][1], direction[2][1]};
    // Sample 2 is (0.6, 0, -0.8) in FSL's frame; with no second component, its dot product with
    // the second column must vanish.
    EXPECT_NEAR(world.directions[2][0] * axis[0] + world.directions[2][1] * axis[1] + world.directions[2][2] * axis[2],
                0.0, 1e-12);
    // Sample 1 is (1, 0, 0) in FSL's frame, so its dot product with the first column shows the
    // flip alone: -1 for the rotation, 1 for the reflected one.
    const double alongFirst = world.directions[1][0] * direction[0][0] + world.directions[1][1] * direction[1][0] +
                              world.directions[1][2] * direction[2][0];
    EXPECT_NEAR(alongFirst, reflected ? 1.0 : -1.0, 1e-12);
  }
}

TEST(GradientTable, SlicerKeysScaleTheGradientsByTheirBValuesAndReadBack)
{
  const GradientTable world = tableOf({0, 500, 1000, 2000}, {{0, 0, 0}, {1, 0, 0}, {0, 0.6, 0.8}, {0, 0, -1}});
  // One b-value, the largest, serves the whole file, and each gradient's length carries its own as
  // the square root of b over 2000: 500 gives 0.5, and 1000 gives 0.7071, which turns 0.6 into
  // 0.4243.
  const KeyValues keys = slicerDwiKeysOf(world);
  EXPECT_EQ(keys, (KeyValues{{"modality", "DWMRI"},
                             {"DWMRI_b-value", "2000"},
                             {"DWMRI_gradient_0000", "0 0 0"},
                             {"DWMRI_gradient_0001", "0.5 0 0"},
                             {"DWMRI_gradient_0002", "0 0.424264068711929 0.565685424949238"},
                             {"DWMRI_gradient_0003", "0 0 -1"}}));
  const std::map<std::string, std::string> read(keys.begin(), keys.end());
  ASSERT_TRUE(holdsSlicerDwiKeys(read));
  const GradientTable back = worldTableOfSlicerKeys(read, identity, "d.nrrd");
  // Reading squares the length again: 0.5 * 0.5 * 2000 = 500. The keys hold rounded decimals, so
  // the result is close but not exact, and printedNumber's ten digits hide the rest.
  for (std::size_t j = 0; j < back.size(); ++j)
    EXPECT_NEAR(back.bValues[j], world.bValues[j], 1e-6) << j;
  EXPECT_EQ(printedNumber(back.bValues[2]), "1000");
  // Through a measurement frame that exchanges x and y.
  const Matrix3 frame{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  const GradientTable turned = worldTableOfSlicerKeys(read, frame, "d.nrrd");
  // Gradient 1 is stored as (0.5, 0, 0); the frame turns it to y, and its length is taken out
  // again, hence 1 and not 0.5.
  EXPECT_NEAR(turned.directions[1][1], 1.0, 1e-12);
  EXPECT_NEAR(turned.directions[2][0], 0.6, 1e-9);
}

TEST(GradientTable, SlicerKeysThatAreNoTableAreRefused)
{
  // Numbering must run on from 0000: two gradients named 0000 and 0002 make 0001 the missing one.
  // A nan component is refused even in gradient 0000; the pardon that bvec files get for b = 0
  // does not hold here.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases{
    {{{"modality", "DWMRI"}, {"DWMRI_gradient_0000", "0 0 0"}}, "d.nrrd has DWMRI gradients but no key DWMRI_b-value"},
    {{{"modality", "DWMRI"}, {"DWMRI_b-value", "1000"}},
     "d.nrrd has the key modality:=DWMRI but no gradient directions (DWMRI_gradient_0000, ...)"},
    {{{"modality", "DWMRI"}, {"DWMRI_b-value", "1000"}, {"DWMRI_gradient_0000", "0 0 0"}, {"DWMRI_gradient_0002", "1 0 0"}},
     "d.nrrd has 2 DWMRI gradients, but none numbered 0001"},
    {{{"modality", "DWMRI"}, {"DWMRI_b-value", "1000"}, {"DWMRI_gradient_0000", "0 0"}},
     "the key DWMRI_gradient_0000 of d.nrrd holds 2 numbers, not 3"},
    {{{"modality", "DWMRI"}, {"DWMRI_b-value", "1000"}, {"DWMRI_gradient_0000", "0 nan 0"}},
     "the key DWMRI_gradient_0000 of d.nrrd holds 'nan', which is not a finite number"}};
  for (const auto &[keys, message] : cases)
  {
    try
    {
      // The name d.nrrd serves the messages; the keys come from the map, and the test makes no
      // such file.
      worldTableOfSlicerKeys(keys, identity, "d.nrrd");
      ADD_FAILURE() << message;
    }
    catch (const GradientError &error)
    {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // Another modality is no broken table, so the answer is false and not an exception.
  EXPECT_FALSE(holdsSlicerDwiKeys({{"modality", "MRI"}}));
}
