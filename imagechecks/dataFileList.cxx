#include "imagechecks/dataFileList.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace imagechecks
{

namespace
{
std::string inFolder(const std::string &folder, const std::string &name)
{
  return name.empty() || name[0] == '/' ? name : folder + name;
}

// The widest field, and the highest precision, that a pattern may give
// its number. ITK's NRRD reader prints a name into a buffer of the
// pattern's length plus 11: its conversion may print at most 10 characters
// more than it takes, which a width or precision of 10 and the 11
// characters of any int keep to.
constexpr long widestNumber = 10;

// Reads the digits at i as a width or precision; false for more than
// widestNumber.
bool readsNarrowNumber(const std::string &pattern, std::size_t &i)
{
  const std::size_t start = i;
  while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
    ++i;
  return i - start <= 2 && (i == start || std::stol(pattern.substr(start, i - start)) <= widestNumber);
}

// Whether the pattern holds exactly one conversion, of one int, at most
// widestNumber wide and precise, besides any number of "%%": anything else
// would make printf read arguments that are not there, or write names
// longer than the readers' buffers.
bool isPatternOfOneInteger(const std::string &pattern)
{
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
  {
    if (pattern[i] != '%')
      continue;
    if (++i < pattern.size() && pattern[i] == '%')
      continue;
    while (i < pattern.size() && std::string("-+ #0").find(pattern[i]) != std::string::npos)
      ++i;
    if (!readsNarrowNumber(pattern, i))
      return false;
    if (i < pattern.size() && pattern[i] == '.' && !readsNarrowNumber(pattern, ++i))
      return false;
    if (i == pattern.size() || std::string("diouxX").find(pattern[i]) == std::string::npos)
      return false;
    ++conversions;
  }
  return conversions == 1;
}

// How many numbers run from first to last in steps of step.
std::uint64_t countOfNumbers(long first, long last, long step)
{
  if (step == 0 || (step > 0 && first > last) || (step < 0 && first < last))
    return 0;
  const long long span =
    step > 0 ? static_cast<long long>(last) - first : static_cast<long long>(first) - last;
  const long long stride = step > 0 ? step : -static_cast<long long>(step);
  return static_cast<std::uint64_t>(span / stride) + 1;
}

bool readsAsInt(const std::string &word, long &value)
{
  char *end = nullptr;
  value = std::strtol(word.c_str(), &end, 10);
  return !word.empty() && *end == '\0' && value >= INT_MIN && value <= INT_MAX;
}
} // namespace

DataFileList DataFileList::fromField(const std::string &headerFolder, const std::string &field)
{
  DataFileList list;
  list.m_folder = headerFolder;
  if (field.find('%') == std::string::npos)
  {
    list.m_names.push_back(field);
    return list;
  }
  std::istringstream words(field);
  std::string pattern, first, last, step;
  long numbers[3];
  if (words >> pattern >> first >> last >> step && readsAsInt(first, numbers[0]) &&
      readsAsInt(last, numbers[1]) && readsAsInt(step, numbers[2]) && isPatternOfOneInteger(pattern))
  {
    list.m_pattern = pattern;
    list.m_first = numbers[0];
    list.m_step = numbers[2];
    list.m_numbered = countOfNumbers(numbers[0], numbers[1], numbers[2]);
  }
  else
  {
    list.m_unusablePattern = field;
  }
  return list;
}

DataFileList DataFileList::fromNames(const std::string &headerFolder, const std::vector<std::string> &names)
{
  DataFileList list;
  list.m_folder = headerFolder;
  list.m_names = names;
  return list;
}

std::uint64_t DataFileList::size() const
{
  return m_pattern.empty() ? m_names.size() : m_numbered;
}

std::string DataFileList::operator[](std::uint64_t index) const
{
  if (m_pattern.empty())
    return inFolder(m_folder, m_names[index]);
  const long long number = m_first + static_cast<long long>(index) * m_step;
  const int length = std::snprintf(nullptr, 0, m_pattern.c_str(), static_cast<int>(number));
  std::string name(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::snprintf(name.data(), name.size() + 1, m_pattern.c_str(), static_cast<int>(number));
  return inFolder(m_folder, name);
}

std::string folderOf(const std::string &fileName)
{
  const std::string::size_type slash = fileName.rfind('/');
  return slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
}

} // namespace imagechecks
