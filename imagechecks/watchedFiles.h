#ifndef WATCHEDFILES_H
#define WATCHEDFILES_H

#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace imagechecks
{

// The files that an image is read from, watched while it is read. ITK's
// readers open the image again by name for every part of it that they
// read, so another image renamed over it mid-read would give the voxels of
// both, a numbered series member swapped mid-read a torn sample, and a
// FIFO put in its place a reader blocked for ever. A file has changed, as
// tar tells it, when its device, inode, size or change time is no longer
// what it was when the watch began, or when it has come or gone since.
class WatchedFiles
{
public:
  // Watches the image file from now on; `imageName` names the image in the
  // refusal.
  explicit WatchedFiles(const std::string &imageName);

  // Watches one more file that the image is read from, from now on.
  void watch(const std::string &file);

  // Throws itk::ExceptionObject, "NAME changed while it was being read",
  // when a watched file has changed.
  void refuseChanges() const;

private:
  struct Identity
  {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec changed;
  };
  using Watched = std::pair<std::string, std::optional<Identity>>; // none: the file was missing

  static std::optional<Identity> identityOf(const std::string &file);
  static bool isUnchanged(const Watched &file);

  std::string m_imageName;
  std::vector<Watched> m_files;
};

} // namespace imagechecks

#endif
