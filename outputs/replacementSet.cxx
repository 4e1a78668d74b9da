#include "outputs/replacementSet.h"

#include "descriptors/fileDescriptor.h"
#include "outputs/fileReplacement.h"
#include "outputs/removalOnSignals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace outputs
{

struct ReplacementSet::Entry
{
  const ReplacementTarget *target = nullptr;
  std::string path;     // the target as the caller names it
  int unnamedFile = -1; // the new file, while it has no name
  int folder = -1;      // where the new file has its name, or where an old one is held
  std::string name;
  bool removal = false; // an old file to remove, not a new one
  struct stat written{}; // the new file, as it was put in place
};

namespace
{
// The old file's permission bits, ACL, owner and group, given to the new
// file. The owner is kept where the process may give files away (root,
// CAP_CHOWN); otherwise the group where the user belongs to it. Set-user-ID
// and set-group-ID bits stay only with the owner and group they were meant
// for. A new name keeps the mode it was created with.
void giveOldAttributes(int file, const ReplacementTarget &target)
{
  if (target.kind != ReplacementTarget::Kind::RegularFile)
    return;
  const struct stat &old = target.old;
  const bool ownerKept = fchown(file, old.st_uid, old.st_gid) == 0;
  const bool groupKept = ownerKept || fchown(file, static_cast<uid_t>(-1), old.st_gid) == 0;
  mode_t mode = old.st_mode & 07777;
  if (!ownerKept)
    mode &= ~static_cast<mode_t>(S_ISUID);
  if (!groupKept)
    mode &= ~static_cast<mode_t>(S_ISGID);
  if (fchmod(file, mode) != 0)
    throw systemReason(errno);
  // The ACL after the mode: its entries for owner, group class and others
  // are the mode's bits, as the old file had them.
  if (!target.oldAcl.empty() &&
      fsetxattr(file, "system.posix_acl_access", target.oldAcl.data(), target.oldAcl.size(), 0) != 0)
    throw systemReason(errno);
}

// A named new file is opened for its attributes, never through a link
// that someone put in its place.
void giveOldAttributes(int folder, const std::string &name, const ReplacementTarget &target)
{
  const descriptors::FileDescriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.isOpen())
    throw systemReason(errno);
  giveOldAttributes(file.get(), target);
}

bool exchangeIsUnsupported(int error)
{
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
} // namespace

ReplacementSet::ReplacementSet() = default;

ReplacementSet::~ReplacementSet() = default;

void ReplacementSet::addUnnamedFile(int file, const ReplacementTarget &target, const std::string &path)
{
  Entry entry;
  entry.target = &target;
  entry.path = path;
  entry.unnamedFile = file;
  m_entries.push_back(std::move(entry));
}

void ReplacementSet::addNamedFile(int folder, const std::string &name, const ReplacementTarget &target,
                                  const std::string &path)
{
  Entry entry;
  entry.target = &target;
  entry.path = path;
  entry.folder = folder;
  entry.name = name;
  m_entries.push_back(std::move(entry));
}

void ReplacementSet::addRemoval(const ReplacementTarget &target, const std::string &path)
{
  Entry entry;
  entry.target = &target;
  entry.path = path;
  entry.removal = true;
  m_removals.push_back(std::move(entry));
}

int ReplacementSet::holdingFolderFor(const ReplacementTarget &target)
{
  struct stat info;
  if (fstat(target.folderDescriptor(), &info) != 0)
    throw systemReason(errno);
  const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
  const auto known = std::find(m_holdingFolderOf.begin(), m_holdingFolderOf.end(), identity);
  if (known != m_holdingFolderOf.end())
    return m_holdingFolders[static_cast<std::size_t>(known - m_holdingFolderOf.begin())]->descriptor();
  m_holdingFolders.push_back(
    std::make_unique<NamedTemporaryFile>(target.folderDescriptor(), NamedTemporaryFile::Folder{}));
  m_holdingFolderOf.push_back(identity);
  return m_holdingFolders.back()->descriptor();
}

// An unnamed file can only take a name that does not exist yet, so each
// gets one in a hidden folder beside its target, from where it is
// exchanged with the old file. The one file of a set of one gets a hidden
// name right beside its target, which the rename over the target takes
// away in the same step.
void ReplacementSet::nameUnnamedFiles()
{
  for (std::size_t i = 0; i < m_entries.size(); ++i)
  {
    Entry &entry = m_entries[i];
    if (entry.unnamedFile < 0)
      continue;
    try
    {
      if (m_entries.size() == 1)
      {
        m_loneFileName = std::make_unique<NamedTemporaryFile>(entry.target->folderDescriptor(),
                                                              NamedTemporaryFile::Link{entry.unnamedFile});
        entry.folder = entry.target->folderDescriptor();
        entry.name = m_loneFileName->name();
        continue;
      }
      entry.folder = holdingFolderFor(*entry.target);
      entry.name = std::to_string(i);
      if (linkUnnamedFile(entry.unnamedFile, entry.folder, entry.name.c_str()) != 0)
        throw systemReason(errno);
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot put " + entry.path + " in place: " + error.what());
    }
  }
}

ReplacementSet::Placement ReplacementSet::putInPlace(const Entry &entry, bool keepOldFile)
{
  const int targetFolder = entry.target->folderDescriptor();
  const char *targetName = entry.target->name.c_str();
  if (keepOldFile && renameat2(entry.folder, entry.name.c_str(), targetFolder, targetName, RENAME_EXCHANGE) == 0)
    return Placement::Exchanged;
  // No old file (any more), or a file system that cannot exchange.
  const int error = keepOldFile ? errno : EINVAL;
  if (error != ENOENT && !exchangeIsUnsupported(error))
    throw systemReason(error);
  if (renameat(entry.folder, entry.name.c_str(), targetFolder, targetName) != 0)
    throw systemReason(errno);
  return error == ENOENT ? Placement::Moved : Placement::Replaced;
}

ReplacementSet::Placement ReplacementSet::removeOldFile(Entry &entry, std::size_t index)
{
  entry.folder = holdingFolderFor(*entry.target);
  entry.name = "removed-" + std::to_string(index);
  if (renameat(entry.target->folderDescriptor(), entry.target->name.c_str(), entry.folder, entry.name.c_str()) == 0)
    return Placement::Removed;
  if (errno == ENOENT)
    return Placement::Absent;
  throw systemReason(errno);
}

// Undoes putInPlace or removeOldFile as far as it can; a failure here leaves the new file
// where it is, which is all that can be done.
void ReplacementSet::putBack(const Entry &entry, Placement placement)
{
  const int targetFolder = entry.target->folderDescriptor();
  const char *targetName = entry.target->name.c_str();
  if (placement == Placement::Exchanged)
    renameat2(entry.folder, entry.name.c_str(), targetFolder, targetName, RENAME_EXCHANGE);
  else if (placement == Placement::Moved)
    renameat(targetFolder, targetName, entry.folder, entry.name.c_str());
  else if (placement == Placement::Removed)
    renameat(entry.folder, entry.name.c_str(), targetFolder, targetName);
}

void ReplacementSet::recordIdentity(Entry &entry)
{
  const int failed = entry.unnamedFile >= 0
                       ? fstat(entry.unnamedFile, &entry.written)
                       : fstatat(entry.folder, entry.name.c_str(), &entry.written, AT_SYMLINK_NOFOLLOW);
  if (failed != 0)
    throw systemReason(errno);
}

void ReplacementSet::checkStillInPlace() const
{
  for (const Entry &entry : m_entries)
  {
    struct stat now;
    if (fstatat(entry.target->folderDescriptor(), entry.target->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != entry.written.st_dev || now.st_ino != entry.written.st_ino)
      throw ReplacementError(entry.path + " no longer holds the file written: another process replaced it");
  }
}

void ReplacementSet::commit()
{
  const SignalsDeferred deferred;
  nameUnnamedFiles();
  for (Entry &entry : m_entries)
  {
    try
    {
      recordIdentity(entry);
      if (entry.unnamedFile >= 0)
        giveOldAttributes(entry.unnamedFile, *entry.target);
      else if (entry.target->kind == ReplacementTarget::Kind::RegularFile)
        giveOldAttributes(entry.folder, entry.name, *entry.target);
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot put " + entry.path + " in place: " + error.what());
    }
  }
  // A single file needs no old file to go back to: it is renamed over it,
  // which frees the old file in the same step and leaves no name behind.
  const bool keepOldFiles = m_entries.size() + m_removals.size() > 1;
  std::vector<std::pair<Entry *, Placement>> done;
  Entry *current = nullptr;
  try
  {
    for (Entry &entry : m_entries)
    {
      current = &entry;
      done.emplace_back(&entry, putInPlace(entry, keepOldFiles));
    }
    for (std::size_t i = 0; i < m_removals.size(); ++i)
    {
      current = &m_removals[i];
      done.emplace_back(current, removeOldFile(*current, i));
    }
  }
  catch (const ReplacementError &error)
  {
    for (auto step = done.rbegin(); step != done.rend(); ++step)
      putBack(*step->first, step->second);
    const std::string step = current->removal ? "remove " + current->path : "put " + current->path + " in place";
    throw ReplacementError("cannot " + step + ": " + error.what());
  }
}

} // namespace outputs
