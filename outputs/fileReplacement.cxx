/*
 * Makes a file without a name in the target's folder and later links it to a name, which works
 * within one file system.
 */
#include "outputs/fileReplacement.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace outputs
{

mode_t creationModeFor(const ReplacementTarget &target)
{
  return target.kind == ReplacementTarget::Kind::RegularFile ? 0600 : 0666;
}

descriptors::FileDescriptor createUnnamedFile(const ReplacementTarget &target)
{
  descriptors::FileDescriptor file(
    openat(target.folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationModeFor(target)));
  // Kernels older than O_TMPFILE take it for O_DIRECTORY: Is a directory.
  if (file.isOpen() || errno == EOPNOTSUPP || errno == EISDIR)
    return file;
  throw systemReason(errno);
}

int linkUnnamedFile(int file, int folder, const char *name)
{
  const std::string procLink = "/proc/self/fd/" + std::to_string(file);
  if (linkat(AT_FDCWD, procLink.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0)
    return 0;
  // ENOENT alone leads to the second way; after another error, such as EEXIST for a name already
  // taken, errno stays as linkat set it.
  if (errno != ENOENT)
    return -1;
  return linkat(file, "", folder, name, AT_EMPTY_PATH);
}

} // namespace outputs
