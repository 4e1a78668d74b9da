#include "fileReplacement.h"

#include "namedTemporaryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The old file's permission bits, owner and group, given through the two
// callables, each of which returns 0 or -1 as the system calls do. The
// owner is kept where the process may give files away (root, CAP_CHOWN);
// otherwise the group where the user belongs to it. Set-user-ID and
// set-group-ID bits stay only with the owner and group they were meant
// for. A new name keeps the mode it was created with.
template <typename ChangeOwner, typename ChangeMode>
void giveOldAttributes(const ReplacementTarget &target, ChangeOwner changeOwner, ChangeMode changeMode)
{
  if (target.kind != ReplacementTarget::Kind::RegularFile)
    return;
  const struct stat &old = target.old;
  const bool ownerKept = changeOwner(old.st_uid, old.st_gid) == 0;
  const bool groupKept = ownerKept || changeOwner(static_cast<uid_t>(-1), old.st_gid) == 0;
  mode_t mode = old.st_mode & 07777;
  if (!ownerKept)
    mode &= ~static_cast<mode_t>(S_ISUID);
  if (!groupKept)
    mode &= ~static_cast<mode_t>(S_ISGID);
  if (changeMode(mode) != 0)
    throw systemReason(errno);
}

void renameOverTarget(int folder, const std::string &name, const ReplacementTarget &target)
{
  if (renameat(folder, name.c_str(), target.folder.get(), target.name.c_str()) != 0)
    throw systemReason(errno);
}
} // namespace

mode_t creationModeFor(const ReplacementTarget &target)
{
  return target.kind == ReplacementTarget::Kind::RegularFile ? 0600 : 0666;
}

FileDescriptor createUnnamedFile(const ReplacementTarget &target)
{
  FileDescriptor file(
    openat(target.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationModeFor(target)));
  // Kernels older than O_TMPFILE take it for O_DIRECTORY: Is a directory.
  if (file.isOpen() || errno == EOPNOTSUPP || errno == EISDIR)
    return file;
  throw systemReason(errno);
}

void installUnnamedFile(int file, const ReplacementTarget &target)
{
  giveOldAttributes(
    target, [&](uid_t owner, gid_t group) { return fchown(file, owner, group); },
    [&](mode_t mode) { return fchmod(file, mode); });
  NamedTemporaryFile named(target.folder.get(), NamedTemporaryFile::Link{file});
  renameOverTarget(target.folder.get(), named.name(), target);
  named.forget();
}

void installNamedFile(int folder, const std::string &name, const ReplacementTarget &target)
{
  // Never through a link that someone put in the file's place.
  giveOldAttributes(
    target,
    [&](uid_t owner, gid_t group) {
      return fchownat(folder, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW);
    },
    [&](mode_t mode) { return fchmodat(folder, name.c_str(), mode, AT_SYMLINK_NOFOLLOW); });
  renameOverTarget(folder, name, target);
}
