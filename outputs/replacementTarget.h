#ifndef REPLACEMENTTARGET_H
#define REPLACEMENTTARGET_H

#include "descriptors/fileDescriptor.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace outputs
{

// Inspecting the name of a file that is about to be written, before
// anything is written: which folder and which name in it the path leads
// to, and what is there now. The folder is kept open, so that everything
// done later happens in that very folder, whatever becomes of the path,
// and with names of a single component, however long the path is.
// fileReplacement.h makes and installs the new file.

// Why a file cannot be written or replaced, in words for a message: the
// system's reason (strerror) or the rule that refused it.
class ReplacementError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The system's reason for an errno value.
ReplacementError systemReason(int error);

struct ReplacementTarget
{
  enum class Kind
  {
    NewFile,     // nothing of that name yet
    RegularFile, // an old regular file, to be replaced by a new one
    Stream       // a device, a pipe or a socket, written directly
  };
  Kind kind = Kind::NewFile;
  // The folder that holds the name, open with O_PATH | O_DIRECTORY;
  // shared by the targets of one folder (see shareFolders).
  std::shared_ptr<const descriptors::FileDescriptor> folder;
  // The final name in that folder, every symbolic link on the way
  // followed.
  std::string name;
  // Set for a stream behind a link that names an open file rather than a
  // path (a pipe behind /dev/stdout): only the kernel can follow it, so
  // the name is that link.
  bool nameIsDescriptorLink = false;
  // What the name led to (RegularFile, Stream): the old file's mode,
  // owner and group, and its device and inode.
  struct stat old
  {
  };
  // The old file's POSIX access ACL (the system.posix_acl_access
  // attribute), kept as the mode is; empty where it has none.
  std::string oldAcl;

  int folderDescriptor() const { return folder->get(); }
};

enum class AcceptedTargets
{
  RegularFiles,           // image files, which are always written by name
  RegularFilesAndStreams, // the FLT writer, which writes to devices and pipes too
  // Old files that a run removes: a regular file, or a symbolic link as
  // itself (the final link is not followed), which the user may remove
  // from its folder.
  NamesToRemove
};

// Follows the path component by component, symbolic links included, but
// only those that the kernel's protected_symlinks rule lets open follow
// (applied even where the kernel does not enforce it): a link in a sticky
// folder that every user may write is followed only when it belongs to
// the user running the tool (effective user ID) or to the folder's owner,
// since anyone else could have planted it there. Throws ReplacementError
// for such a link, a folder, a path that leads nowhere (a missing folder,
// a file where a folder should be, too many links), an old file that the
// user may not write (faccessat with AT_EACCESS, so root may), a file to
// create or replace in a folder that the user may not write, and
// anything that is neither a regular file nor a missing name nor, where
// accepted, a stream. An old file in a sticky folder that belongs to
// neither the user nor the folder's owner cannot be replaced either
// (rename refuses it), unless the user is root.
ReplacementTarget inspectReplacementTarget(const std::string &path, AcceptedTargets accepted);

// An old file that a run removes with its commit, inspected as one of
// NamesToRemove; the ReplacementError says "cannot remove PATH: REASON".
ReplacementTarget inspectNameToRemove(const std::string &path);

// Lets targets in one folder share one descriptor of it, so that a run of
// many files in a folder holds one folder open rather than one per file:
// each target handed to share() takes the descriptor of the first one
// seen in the same folder.
class SharedFolders
{
public:
  void share(ReplacementTarget &target);

private:
  std::vector<std::pair<struct stat, std::shared_ptr<const descriptors::FileDescriptor>>> m_known;
};

} // namespace outputs

#endif
