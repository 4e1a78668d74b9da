/*
 * Holds the steps that table readers and writers share: a file's text is read under a size limit,
 * split into words and turned into checked numbers, and numbers are printed back in short form.
 * Failures leave as GradientError with the file, place or word in the message.
 */
#include "gradients/gradientTable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace gradients
{
void checkSampleCount(const GradientTable &table, std::uint64_t samples, const std::string &holder)
{
  if (table.size() == samples)
    return;
  throw GradientError(table.origin + " has " + std::to_string(table.size()) + " " + table.entries + ", but " +
                      holder + " has " + std::to_string(samples) + (samples == 1 ? " sample" : " samples"));
}

std::string tableFileText(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  // One byte beyond the limit is asked for, so that a file of exactly 4 MiB passes and a longer
  // one shows itself by filling the buffer.
  std::string text(largestTableFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in.is_open() || in.bad())
    throw GradientError("cannot read the gradient table " + path + ": " + std::strerror(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > largestTableFile)
    throw GradientError("the gradient table " + path + " holds more than " +
                        std::to_string(largestTableFile >> 20) +
                        " MiB, far more than a table of tens of thousands of samples");
  return text;
}

std::vector<std::string> wordsOf(const std::string &line)
{
  static const char *const whiteSpace = " \t\r\n\v\f";
  std::vector<std::string> words;
  for (std::string::size_type start = line.find_first_not_of(whiteSpace); start != std::string::npos;)
  {
    const std::string::size_type end = line.find_first_of(whiteSpace, start);
    // At the line's last word end may be npos; substr then stops at the line's end, and the next
    // search from npos finds nothing, which ends the loop.
    words.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(whiteSpace, end);
  }
  return words;
}

double finiteNumber(const std::string &word, const std::string &where)
{
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(word.c_str(), &end);
  // An empty word needs its own test, since strtod stops at its terminator as after a full parse.
  // "12x" stops at the x, "1e999" overflows, and "nan" and "inf" parse but are not finite.
  if (word.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    throw GradientError(where + " holds '" + word + "', which is not a finite number");
  return value;
}

// Ten significant digits hold what the tables of scanners and of FSL,
// MRtrix and Slicer write, and drop the last bits that a frame change or a
// square root leaves (0.50000000002 for 0.5); what is left of a zero after
// a rotation (1e-17) is printed as 0.
std::string printedNumber(double value, int significantDigits)
{
  // This also drops the sign of a negative zero, which negating a zero component leaves and "%g"
  // would print as "-0".
  if (std::fabs(value) < 1e-10)
    return "0";
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", significantDigits, value);
  return text;
}

double squaredLength(const Vector3 &vector)
{
  return vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2];
}

Vector3 unitVector(const Vector3 &vector)
{
  const double length = std::sqrt(squaredLength(vector));
  // Dividing by a zero length would give NaN components.
  if (length == 0)
    return {0, 0, 0};
  return {vector[0] / length, vector[1] / length, vector[2] / length};
}
} // namespace gradients
