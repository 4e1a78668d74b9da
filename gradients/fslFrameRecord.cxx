/*
 * Writes and reads the one-line text that keeps a determinant's sign beside a bvec file. The same
 * two constants serve both directions, so what frameRecordText makes is what readFrameRecord
 * accepts.
 */
#include "gradients/fslFrameRecord.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace gradients
{
namespace
{
const std::string negativeText = "determinant: negative";
const std::string positiveText = "determinant: positive";

// The record is one short line: a longer file is no record, and is not
// read whole to say so.
std::string firstLineOf(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  char text[64] = {};
  in.read(text, sizeof text - 1);
  // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit
  // means a failed read.
  if (!in.is_open() || in.bad())
    throw GradientError("cannot read " + path + ": " + std::strerror(errno));
  std::string line(text, static_cast<std::size_t>(in.gcount()));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}
} // namespace

std::string frameRecordBeside(const std::string &bvec)
{
  const std::string suffix = ".bvec";
  // The size test comes first because the subtraction would wrap round for a shorter name; a bare
  // ".bvec" is refused too.
  if (bvec.size() <= suffix.size() || bvec.compare(bvec.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  return bvec.substr(0, bvec.size() - suffix.size()) + ".bframe";
}

std::string frameRecordText(DeterminantSign sign)
{
  return (sign == DeterminantSign::positive ? positiveText : negativeText) + "\n";
}

std::optional<DeterminantSign> readFrameRecord(const std::string &path)
{
  std::error_code error;
  // An empty path, which frameRecordBeside gives for other names, counts as no record. An empty
  // file does not: its empty line reaches the throw below.
  if (path.empty() || !std::filesystem::exists(path, error))
    return std::nullopt;
  const std::string line = firstLineOf(path);
  if (line == negativeText)
    return DeterminantSign::negative;
  if (line == positiveText)
    return DeterminantSign::positive;
  throw GradientError(path + " holds '" + line + "', not '" + negativeText + "' or '" + positiveText + "'");
}
} // namespace gradients
