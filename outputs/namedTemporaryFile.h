#ifndef NAMEDTEMPORARYFILE_H
#define NAMEDTEMPORARYFILE_H

#include "descriptors/fileDescriptor.h"
#include "outputs/removalOnSignals.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace outputs
{

// A file or folder under a hidden temporary name (".flt-" and six random
// letters and digits) in a folder: the new file where the file system has
// no unnamed files, and the folders where new files wait until they are
// put in place. The name is removed again by the destructor and, while the
// object lives, when a signal ends the process (removalOnSignals.h). Throws
// ReplacementError with the system's reason when no name can be made.
class NamedTemporaryFile
{
public:
  struct Create
  {
    mode_t mode;
  };
  struct Link
  {
    int unnamedFile;
  };
  struct Folder
  {
  };

  // A new empty file, open for writing, made with O_CREAT | O_EXCL |
  // O_NOFOLLOW so that nothing planted under the name is ever opened.
  NamedTemporaryFile(int folder, Create create);
  // A name for an unnamed file (O_TMPFILE), made by linkat.
  NamedTemporaryFile(int folder, Link link);
  // A new empty folder for the user alone, removed with everything in it.
  NamedTemporaryFile(int folder, Folder);
  ~NamedTemporaryFile();
  NamedTemporaryFile(const NamedTemporaryFile &) = delete;
  NamedTemporaryFile &operator=(const NamedTemporaryFile &) = delete;

  // The descriptor of a created file, or an O_PATH one of a folder.
  int descriptor() const { return m_file.get(); }
  const std::string &name() const { return m_name; }

private:
  void armRemoval();

  int m_folder;
  std::string m_name;
  descriptors::FileDescriptor m_file;
  std::optional<RemovalOnSignals> m_removal;
};

} // namespace outputs

#endif
