#ifndef DATAFILELIST_H
#define DATAFILELIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace imagechecks
{

// The data files that a detached image header names, in reading order, as
// NRRD and MetaImage headers name them: one file, a list of files, or
// files numbered by a printf pattern with a first number, a last one and a
// step ("slice%03d.raw 1 40 1"). Names that are not absolute are taken in
// the header's folder. The names of numbered files are made one at a time
// when asked for, since a header may promise any number of them.
class DataFileList
{
public:
  DataFileList() = default;

  // The files that a header field names: numbered files when the field
  // holds a pattern and its numbers, otherwise the one file that it names.
  // A field with a '%' that is no such pattern names no file and is kept
  // as an unusable pattern: ITK's readers hand such a field to printf, and
  // a conversion of another kind or a wide one breaks them.
  static DataFileList fromField(const std::string &headerFolder, const std::string &field);
  static DataFileList fromNames(const std::string &headerFolder, const std::vector<std::string> &names);

  std::uint64_t size() const;
  std::string operator[](std::uint64_t index) const;
  // The field that held an unusable pattern; empty for any other.
  const std::string &unusablePattern() const { return m_unusablePattern; }

private:
  std::string m_unusablePattern;
  std::string m_folder;
  std::vector<std::string> m_names;
  std::string m_pattern;
  long m_first = 0;
  long m_step = 1;
  std::uint64_t m_numbered = 0;
};

// The folder of a file name, with its last '/'; empty without one.
std::string folderOf(const std::string &fileName);

} // namespace imagechecks

#endif
