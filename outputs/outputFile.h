#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include "descriptors/descriptorStream.h"
#include "descriptors/fileDescriptor.h"
#include "outputs/namedTemporaryFile.h"
#include "outputs/replacementTarget.h"

#include <optional>
#include <sys/stat.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace outputs
{

// A small file, written whole, that goes with an output file and takes its
// place together with it (a table beside a data file).
struct CompanionFile
{
  std::string path;
  std::string bytes;
};

// The file that the FLT writer writes. A regular file, or a name that
// does not exist yet, is written as a new file in the same folder, which
// takes the target's name only once every byte was written (see
// fileReplacement.h): a failed or killed run leaves an old file as it was
// and nothing else. A regular file is never rewritten in place. A device
// or a pipe is written directly, and so is the file that standard output
// writes to (/dev/stdout, or its name), at its offset, as cp does: a
// shell's >> appends.
//
// Companion files are inspected and written, each as a new file beside its
// target, when the file is opened, and put in place with it by commit, all
// together or none (replacementSet.h). Old files to remove (those of an
// earlier output of the name that this one does not write) are inspected
// when the file is opened ("cannot remove PATH: REASON") and go with the
// same commit; a failed one leaves them where they are. A device or a pipe
// takes no companion, and with standard output no old file goes.
class OutputFile
{
public:
  explicit OutputFile(const char *path, std::vector<CompanionFile> companions = {},
                      std::vector<std::string> oldFilesToRemove = {});
  ~OutputFile();

  bool open();
  // The stream to write, once open succeeded.
  std::ostream &stream() { return *m_stream; }
  // Writes what the stream holds and puts the file in place; true when
  // every write succeeded and the new file took the target's place.
  bool commit();
  // Why open or commit failed, in words for a message.
  const std::string &failure() const { return m_failure; }

private:
  struct Companion;

  int openOutput();
  int openStandardOutput();
  int openStream();
  int openNewFile();
  void writeCompanions();
  void inspectOldFilesToRemove();
  void finish();

  std::string m_path;
  ReplacementTarget m_target;
  // The stream, or the unnamed new file.
  descriptors::FileDescriptor m_file;
  // The new file where the file system has no unnamed files.
  std::optional<NamedTemporaryFile> m_namedFile;
  std::optional<descriptors::DescriptorOutputStream> m_stream;
  std::vector<CompanionFile> m_companionFiles;
  std::vector<Companion> m_companions;
  std::vector<std::string> m_oldFilesToRemove;
  std::vector<std::pair<std::string, ReplacementTarget>> m_removals;
  std::string m_failure;
};

// Why OutputFile::open would fail for the path, from an inspection of it
// alone; empty when it would not.
std::string whyOutputCannotBeWritten(const char *path);

// Whether the file is the one that standard output writes to (the same
// device and inode): such an output is written in place, and a tool that
// writes it keeps its report off standard output. The named form is false
// for a name that cannot be looked at.
bool isStandardOutput(const struct stat &file);
bool isStandardOutput(const char *fileName);

} // namespace outputs

#endif
