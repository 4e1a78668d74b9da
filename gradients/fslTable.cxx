#include "fslTable.h"

#include "fileNames.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace gradients
{
namespace
{
std::string contentOf(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad())
    throw GradientError("cannot read the gradient table " + path + ": " + std::strerror(errno));
  return text;
}

// The numbers of every line that holds any, line by line.
std::vector<std::vector<double>> numberLines(const std::string &path)
{
  std::istringstream text(contentOf(path));
  std::vector<std::vector<double>> lines;
  std::string line;
  for (unsigned number = 1; std::getline(text, line); ++number)
  {
    std::istringstream words(line);
    std::vector<double> values;
    for (std::string word; words >> word;)
      values.push_back(finiteNumber(word, "line " + std::to_string(number) + " of " + path));
    if (!values.empty())
      lines.push_back(std::move(values));
  }
  return lines;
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
  const std::vector<std::vector<double>> rows = numberLines(files.bvec);
  if (rows.size() != 3)
    throw GradientError(files.bvec + " has " + std::to_string(rows.size()) +
                        " lines of numbers; FSL's bvec files have 3 (x, y and z of every direction)");
  for (const std::vector<double> &row : rows)
    if (row.size() != table.bValues.size())
      throw GradientError(files.bval + " has " + std::to_string(table.bValues.size()) + " columns, but " +
                          files.bvec + " has " + std::to_string(row.size()) + " in a line");
  for (std::size_t j = 0; j < table.bValues.size(); ++j)
    table.directions.push_back({rows[0][j], rows[1][j], rows[2][j]});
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
