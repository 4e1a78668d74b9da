#include "outputs/replacementTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace outputs
{

namespace
{
// The kernel's own limit of links followed in one lookup.
const int maxLinksFollowed = 40;

const char *const descriptorLinkToFile = "leads to an open file without a name to replace";

bool isAbsolute(const std::string &path)
{
  return !path.empty() && path.front() == '/';
}

std::deque<std::string> componentsOf(const std::string &path)
{
  std::deque<std::string> components;
  std::string::size_type start = 0;
  while (start < path.size())
  {
    const std::string::size_type end = std::min(path.find('/', start), path.size());
    if (end > start)
      components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// A path that ends in '/' (or is "/") can only name a folder, which is
// never written: refused with the kernel's own reason, Is a directory for
// a folder and Not a directory or No such file or directory otherwise. An
// empty path names nothing.
void refuseFolderForm(int base, const std::string &path)
{
  if (path.empty())
    throw systemReason(ENOENT);
  if (path.back() != '/')
    return;
  struct stat info;
  if (fstatat(base, path.c_str(), &info, 0) != 0)
    throw systemReason(errno);
  throw systemReason(S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR);
}

std::shared_ptr<const descriptors::FileDescriptor> openFolder(int base, const char *name, int extraFlags)
{
  auto folder =
    std::make_shared<const descriptors::FileDescriptor>(openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags));
  if (!folder->isOpen())
    throw systemReason(errno);
  return folder;
}

// The rule of fs.protected_symlinks=1.
void checkLinkMayBeFollowed(int folder, const struct stat &link)
{
  struct stat info;
  if (fstat(folder, &info) != 0)
    throw systemReason(errno);
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((info.st_mode & shared) == shared && link.st_uid != geteuid() && link.st_uid != info.st_uid)
    throw ReplacementError(
      "symbolic link owned by neither you nor the owner of its sticky world-writable folder");
}

std::string readLink(int folder, const std::string &name)
{
  std::string content(PATH_MAX, '\0');
  const ssize_t length = readlinkat(folder, name.c_str(), content.data(), content.size());
  if (length < 0)
    throw systemReason(errno);
  if (static_cast<std::size_t>(length) == content.size())
    throw systemReason(ENAMETOOLONG);
  content.resize(static_cast<std::size_t>(length));
  return content;
}

// A link of /proc that names an open file (pipe:[1234], or a deleted
// file) rather than a path: its text leads nowhere, yet the kernel
// follows it. Then `followed` is what it leads to.
bool isDescriptorLink(int folder, const std::string &name, const std::string &content,
                      struct stat &followed)
{
  struct stat byName;
  return fstatat(folder, content.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 &&
         fstatat(folder, name.c_str(), &followed, 0) == 0;
}

// A sticky folder lets only the owner of a file, the folder's owner or
// root rename over it, whatever the file's own permissions say.
void checkStickyFolderAllowsReplacing(int folder, const struct stat &file)
{
  struct stat info;
  if (fstat(folder, &info) != 0)
    throw systemReason(errno);
  const uid_t user = geteuid();
  if ((info.st_mode & S_ISVTX) && user != 0 && file.st_uid != user && info.st_uid != user)
    throw systemReason(EPERM);
}

// The access ACL of the file that the name leads to, if it has one.
std::string accessAclOf(int folder, const std::string &name)
{
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  std::string acl(256, '\0');
  for (;;)
  {
    const ssize_t length = lgetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (length >= 0)
      return acl.substr(0, static_cast<std::size_t>(length));
    if (errno != ERANGE)
      return "";
    acl.resize(acl.size() * 4);
  }
}

bool isStream(mode_t mode)
{
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// A new file can be made only in a folder that the user may write.
void checkFolderIsWritable(int folder)
{
  if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throw systemReason(errno);
}

ReplacementTarget newName(ReplacementTarget target)
{
  checkFolderIsWritable(target.folderDescriptor());
  return target;
}

// An old file to remove: renaming it away needs the folder's write
// permission and, in a sticky folder, the file's or the folder's
// ownership.
ReplacementTarget classifyNameToRemove(ReplacementTarget target, const struct stat &info)
{
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
    throw ReplacementError("not a regular file");
  checkFolderIsWritable(target.folderDescriptor());
  checkStickyFolderAllowsReplacing(target.folderDescriptor(), info);
  target.kind = ReplacementTarget::Kind::RegularFile;
  return target;
}

// What the final name holds, checked against what the caller accepts.
ReplacementTarget classify(ReplacementTarget target, const struct stat &info, AcceptedTargets accepted)
{
  target.old = info;
  if (accepted == AcceptedTargets::NamesToRemove)
    return classifyNameToRemove(std::move(target), info);
  if (S_ISDIR(info.st_mode))
    throw systemReason(EISDIR);
  if (S_ISREG(info.st_mode))
  {
    if (target.nameIsDescriptorLink)
      throw ReplacementError(descriptorLinkToFile);
    // Replacing needs no write permission on the old file itself, but a
    // file that the user may not write is not the user's to replace (as
    // cp refuses it); root may.
    if (faccessat(target.folderDescriptor(), target.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      throw systemReason(errno);
    checkFolderIsWritable(target.folderDescriptor());
    checkStickyFolderAllowsReplacing(target.folderDescriptor(), info);
    target.oldAcl = accessAclOf(target.folderDescriptor(), target.name);
    target.kind = ReplacementTarget::Kind::RegularFile;
    return target;
  }
  if (accepted == AcceptedTargets::RegularFilesAndStreams && isStream(info.st_mode))
  {
    target.kind = ReplacementTarget::Kind::Stream;
    return target;
  }
  throw ReplacementError("not a regular file");
}
} // namespace

ReplacementError systemReason(int error)
{
  return ReplacementError(std::strerror(error));
}

ReplacementTarget inspectReplacementTarget(const std::string &path, AcceptedTargets accepted)
{
  refuseFolderForm(AT_FDCWD, path);
  ReplacementTarget target;
  target.folder = openFolder(AT_FDCWD, isAbsolute(path) ? "/" : ".", 0);
  std::deque<std::string> remaining = componentsOf(path);
  int linksFollowed = 0;
  while (!remaining.empty())
  {
    target.name = remaining.front();
    remaining.pop_front();
    const int folder = target.folderDescriptor();
    struct stat info;
    const bool exists = fstatat(folder, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
      throw systemReason(errno);
    const bool keepFinalLink = remaining.empty() && accepted == AcceptedTargets::NamesToRemove;
    if (exists && S_ISLNK(info.st_mode) && !keepFinalLink)
    {
      if (++linksFollowed > maxLinksFollowed)
        throw systemReason(ELOOP);
      checkLinkMayBeFollowed(folder, info);
      const std::string content = readLink(folder, target.name);
      struct stat followed;
      if (remaining.empty() && isDescriptorLink(folder, target.name, content, followed))
      {
        target.nameIsDescriptorLink = true;
        return classify(std::move(target), followed, accepted);
      }
      if (remaining.empty())
        refuseFolderForm(folder, content);
      if (isAbsolute(content))
        target.folder = openFolder(AT_FDCWD, "/", 0);
      const std::deque<std::string> linked = componentsOf(content);
      remaining.insert(remaining.begin(), linked.begin(), linked.end());
      continue;
    }
    if (remaining.empty())
      return exists ? classify(std::move(target), info, accepted) : newName(std::move(target));
    if (!exists)
      throw systemReason(ENOENT);
    target.folder = openFolder(folder, target.name.c_str(), O_NOFOLLOW);
  }
  // Paths and link texts of slashes alone, which name a folder, are
  // refused above; no other list of components runs out before its end.
  throw systemReason(EISDIR);
}

ReplacementTarget inspectNameToRemove(const std::string &path)
{
  try
  {
    return inspectReplacementTarget(path, AcceptedTargets::NamesToRemove);
  }
  catch (const ReplacementError &error)
  {
    throw ReplacementError("cannot remove " + path + ": " + error.what());
  }
}

void SharedFolders::share(ReplacementTarget &target)
{
  struct stat info;
  if (fstat(target.folderDescriptor(), &info) != 0)
    return;
  const auto same = std::find_if(m_known.begin(), m_known.end(), [&](const auto &folder) {
    return folder.first.st_dev == info.st_dev && folder.first.st_ino == info.st_ino;
  });
  if (same == m_known.end())
    m_known.emplace_back(info, target.folder);
  else
    target.folder = same->second;
}

} // namespace outputs
