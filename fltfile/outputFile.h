#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <fstream>
#include <ostream>
#include <string>

// The file that the FLT writer writes. A regular file (or a name that does
// not exist yet) is written as a new file beside it, which replaces the
// target only once every byte was written, flushed and closed, so a failed
// write never destroys an existing file nor leaves a partial one. Anything
// else, such as a device or a pipe, is written directly.
class OutputFile
{
public:
  explicit OutputFile(const char *target) : m_target(target) {}
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  bool open();
  std::ostream &stream() { return m_out; }
  // Closes the file; true when every write, the flush and the close
  // succeeded and the new file took the target's place.
  bool commit();

private:
  bool openDirectly();
  bool openBeside();

  std::string m_target;
  std::string m_temporary;
  std::ofstream m_out;
};

#endif
