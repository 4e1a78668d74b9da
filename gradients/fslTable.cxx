#include "fslTable.h"

#include "fileNames.h"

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

// The numbers of every line that holds any, line by line; a direction's
// missing number ("nan", where the bvec files of dipy and of some scanners
// mark a sample without diffusion weighting) is kept as NaN when asked.
std::vector<std::vector<double>> numberLines(const std::string &path, bool keepNaN = false)
{
  std::istringstream text(tableFileText(path));
  std::vector<std::vector<double>> lines;
  std::string line;
  for (unsigned number = 1; std::getline(text, line); ++number)
  {
    std::vector<double> values;
    for (const std::string &word : wordsOf(line))
      values.push_back(keepNaN && isNaNWord(word) ? std::nan("")
                                                  : finiteNumber(word, "line " + std::to_string(number) + " of " + path));
    if (!values.empty())
      lines.push_back(std::move(values));
  }
  return lines;
}

bool allOfLength(const std::vector<std::vector<double>> &lines, std::size_t length)
{
  return std::all_of(lines.begin(), lines.end(), [length](const auto &line) { return line.size() == length; });
}

// The directions of the bvec file's lines: FSL's three lines of one column
// per sample, or one line of x, y and z per sample as MRtrix3 and dipy
// also read it (three lines of three numbers are FSL's).
std::vector<Vector3> directionsOf(const std::vector<std::vector<double>> &lines, const FslFiles &files,
                                  std::size_t samples)
{
  std::vector<Vector3> directions;
  if (lines.size() == 3)
  {
    for (const std::vector<double> &line : lines)
      if (line.size() != samples)
        throw GradientError(files.bval + " has " + std::to_string(samples) + " columns, but " + files.bvec +
                            " has " + std::to_string(line.size()) + " in a line");
    for (std::size_t j = 0; j < samples; ++j)
      directions.push_back({lines[0][j], lines[1][j], lines[2][j]});
    return directions;
  }
  if (!allOfLength(lines, 3))
    throw GradientError(files.bvec + " has " + std::to_string(lines.size()) +
                        " lines of numbers; FSL's bvec files have 3 (x, y and z of every direction), or one line "
                        "of x, y and z per sample");
  if (lines.size() != samples)
    throw GradientError(files.bval + " has " + std::to_string(samples) + " columns, but " + files.bvec + " has " +
                        std::to_string(lines.size()) + " lines of x, y and z");
  for (const std::vector<double> &line : lines)
    directions.push_back({line[0], line[1], line[2]});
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
  std::string::size_type suffix = sampleNumberPosition(imageName);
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
  for (const std::vector<double> &line : numberLines(files.bval))
    table.bValues.insert(table.bValues.end(), line.begin(), line.end());
  for (const double b : table.bValues)
    if (b < 0)
      throw GradientError("the b-values of " + files.bval + " hold " + printedNumber(b) + ", below 0");
  const std::vector<std::vector<double>> lines = numberLines(files.bvec, true);
  table.directions = directionsOf(lines, files, table.bValues.size());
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
