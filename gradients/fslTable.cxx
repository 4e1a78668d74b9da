#include "gradients/fslTable.h"

#include "filenames/fileNames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace gradients
{
namespace
{
// "nan", "NaN", "-nan", ... as a whole word.
bool isNaNWord(const std::string &word)
{
  char *end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  return *end == '\0' && std::isnan(value);
}

// The numbers of every line that holds any, one after another, and where
// each line ends among them: no vector per line, as a file may hold
// millions of lines.
struct NumberLines
{
  std::vector<double> numbers;
  std::vector<std::size_t> ends;

  std::size_t size() const { return ends.size(); }
  std::size_t lengthOf(std::size_t line) const { return ends[line] - startOf(line); }
  double at(std::size_t line, std::size_t column) const { return numbers[startOf(line) + column]; }

private:
  std::size_t startOf(std::size_t line) const { return line == 0 ? 0 : ends[line - 1]; }
};

// A direction's missing number ("nan", where the bvec files of dipy and of
// some scanners mark a sample without diffusion weighting) is kept as NaN
// when asked.
NumberLines numberLines(const std::string &path, bool keepNaN = false)
{
  std::istringstream text(tableFileText(path));
  NumberLines lines;
  std::string line;
  for (unsigned number = 1; std::getline(text, line); ++number)
  {
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty())
      continue;
    const std::string where = "line " + std::to_string(number) + " of " + path;
    for (const std::string &word : words)
      lines.numbers.push_back(keepNaN && isNaNWord(word) ? std::nan("") : finiteNumber(word, where));
    lines.ends.push_back(lines.numbers.size());
  }
  return lines;
}

bool allOfLength(const NumberLines &lines, std::size_t length)
{
  for (std::size_t line = 0; line < lines.size(); ++line)
    if (lines.lengthOf(line) != length)
      return false;
  return true;
}

// The directions of the bvec file's lines: FSL's three lines of one column
// per sample, or one line of x, y and z per sample as MRtrix3 and dipy
// also read it (three lines of three numbers are FSL's).
std::vector<Vector3> directionsOf(const NumberLines &lines, const FslFiles &files, std::size_t samples)
{
  std::vector<Vector3> directions;
  if (lines.size() == 3)
  {
    for (std::size_t line = 0; line < 3; ++line)
      if (lines.lengthOf(line) != samples)
        throw GradientError(files.bval + " has " + std::to_string(samples) + " columns, but " + files.bvec +
                            " has " + std::to_string(lines.lengthOf(line)) + " in a line");
    for (std::size_t j = 0; j < samples; ++j)
      directions.push_back({lines.at(0, j), lines.at(1, j), lines.at(2, j)});
    return directions;
  }
  if (!allOfLength(lines, 3))
    throw GradientError(files.bvec + " has " + std::to_string(lines.size()) +
                        " lines of numbers; FSL's bvec files have 3 (x, y and z of every direction), or one line "
                        "of x, y and z per sample");
  if (lines.size() != samples)
    throw GradientError(files.bval + " has " + std::to_string(samples) + " columns, but " + files.bvec + " has " +
                        std::to_string(lines.size()) + " lines of x, y and z");
  for (std::size_t j = 0; j < samples; ++j)
    directions.push_back({lines.at(j, 0), lines.at(j, 1), lines.at(j, 2)});
  return directions;
}

bool holdsNaN(const Vector3 &direction)
{
  return std::any_of(direction.begin(), direction.end(), [](double component) { return std::isnan(component); });
}

// A sample of b = 0 has no direction: one given as "nan" is the zero
// vector. A weighted sample must have one.
void replaceMissingDirections(GradientTable &table, const FslFiles &files)
{
  for (std::size_t j = 0; j < table.size(); ++j)
  {
    if (!holdsNaN(table.directions[j]))
      continue;
    if (table.bValues[j] != 0)
      throw GradientError(files.bvec + " gives sample " + std::to_string(j) + " (from 0) no direction (nan), " +
                          "but its b-value is " + printedNumber(table.bValues[j]) + ", not 0");
    table.directions[j] = {0, 0, 0};
  }
}

std::string joined(const std::vector<double> &values)
{
  std::string text;
  for (const double value : values)
    text += (text.empty() ? "" : " ") + printedNumber(value);
  return text + "\n";
}
} // namespace

FslFiles fslFilesOf(const std::string &imageName)
{
  const std::string::size_type fileStart = imageName.rfind('/') == std::string::npos ? 0 : imageName.rfind('/') + 1;
  // A dot in a folder's name, or the one of a hidden file, begins no suffix.
  std::string::size_type suffix = filenames::sampleNumberPosition(imageName);
  if (suffix <= fileStart)
    suffix = imageName.size();
  const std::string base = imageName.substr(0, suffix);
  return {base + ".bval", base + ".bvec"};
}

GradientTable readFslTable(const FslFiles &files)
{
  GradientTable table;
  table.origin = "the gradient table " + files.bval + ", " + files.bvec;
  table.entries = "columns";
  table.bValues = numberLines(files.bval).numbers;
  for (const double b : table.bValues)
    if (b < 0)
      throw GradientError("the b-values of " + files.bval + " hold " + printedNumber(b) + ", below 0");
  table.directions = directionsOf(numberLines(files.bvec, true), files, table.bValues.size());
  replaceMissingDirections(table, files);
  return table;
}

std::string fslBValText(const GradientTable &table)
{
  return joined(table.bValues);
}

std::string fslBVecText(const GradientTable &table)
{
  std::string text;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    std::vector<double> components;
    for (const Vector3 &direction : table.directions)
      components.push_back(direction[axis]);
    text += joined(components);
  }
  return text;
}
} // namespace gradients
