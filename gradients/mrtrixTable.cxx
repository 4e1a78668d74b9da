/*
 * Converts gradient tables between MRtrix's text layout and a GradientTable. Reading keeps
 * directions and bValues in step, one entry in each per data line, and a bad line ends it with a
 * GradientError. Both writers share one line builder and differ in prefix and separator.
 */
#include "gradients/mrtrixTable.h"

#include <sstream>
#include <vector>

namespace gradients
{
GradientTable readMrtrixTable(const std::string &path)
{
  std::istringstream in(tableFileText(path));
  GradientTable table;
  table.origin = "the gradient table " + path;
  table.entries = "rows";
  std::string line;
  // The count includes blank and comment lines, so a message gives the line's place in the file.
  for (unsigned number = 1; std::getline(in, line); ++number)
  {
    // Without a '#', find gives npos and substr keeps the whole line; otherwise the rest of the
    // line is dropped, wherever the '#' stands.
    const std::vector<std::string> words = wordsOf(line.substr(0, line.find('#')));
    if (words.empty())
      continue;
    const std::string where = "line " + std::to_string(number) + " of " + path;
    std::vector<double> values;
    for (const std::string &word : words)
      values.push_back(finiteNumber(word, where));
    if (values.size() != 4)
      throw GradientError(where + " has " + std::to_string(values.size()) +
                          " numbers; MRtrix's gradient files have 4 (x, y, z and b)");
    if (values[3] < 0)
      throw GradientError(where + " holds the b-value " + printedNumber(values[3]) + ", below 0");
    table.directions.push_back({values[0], values[1], values[2]});
    table.bValues.push_back(values[3]);
  }
  return table;
}

namespace
{
// A line per sample, "x y z b" between the prefix and the end of the line.
std::string tableLines(const GradientTable &table, const std::string &prefix, const std::string &separator)
{
  std::string text;
  for (std::size_t j = 0; j < table.size(); ++j)
  {
    text += prefix;
    // The separator follows each component, so the b-value comes last with none after it.
    for (const double component : table.directions[j])
      text += printedNumber(component) + separator;
    text += printedNumber(table.bValues[j]) + "\n";
  }
  return text;
}
} // namespace

std::string mrtrixTableText(const GradientTable &table)
{
  return tableLines(table, "", " ");
}

std::string mrtrixHeaderSchemeText(const GradientTable &table)
{
  return tableLines(table, "dw_scheme: ", ",");
}
} // namespace gradients
