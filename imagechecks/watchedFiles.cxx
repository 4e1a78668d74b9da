/*
 * Keeps a stat snapshot of each file from the moment its watch begins and compares it with a fresh
 * one on request. Snapshots are not renewed, so a file has to be watched before anything reads it.
 */
#include "imagechecks/watchedFiles.h"

#include "itkMacro.h"

#include <algorithm>
#include <sys/stat.h>

namespace imagechecks
{

WatchedFiles::WatchedFiles(const std::string &imageName) : m_imageName(imageName)
{
  watch(imageName);
}

void WatchedFiles::watch(const std::string &file)
{
  m_files.emplace_back(file, identityOf(file));
}

void WatchedFiles::refuseChanges() const
{
  if (!std::all_of(m_files.begin(), m_files.end(), isUnchanged))
    throw itk::ExceptionObject(__FILE__, __LINE__, m_imageName + " changed while it was being read", ITK_LOCATION);
}

// Taken by name, as ITK's readers open the files: a link followed to
// another file counts as a change too.
std::optional<WatchedFiles::Identity> WatchedFiles::identityOf(const std::string &file)
{
  struct stat info;
  if (stat(file.c_str(), &info) != 0)
    return std::nullopt;
  return Identity{info.st_dev, info.st_ino, info.st_size, info.st_ctim};
}

bool WatchedFiles::isUnchanged(const Watched &file)
{
  const std::optional<Identity> now = identityOf(file.first);
  const std::optional<Identity> &before = file.second;
  // Missing both then and now counts as unchanged, while a file that came or went has changed.
  // Past this test both snapshots exist and can be dereferenced.
  if (!now || !before)
    return !now && !before;
  return now->device == before->device && now->inode == before->inode && now->size == before->size &&
         now->changed.tv_sec == before->changed.tv_sec && now->changed.tv_nsec == before->changed.tv_nsec;
}

} // namespace imagechecks
