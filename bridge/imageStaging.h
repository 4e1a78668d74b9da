#ifndef IMAGESTAGING_H
#define IMAGESTAGING_H

#include "fileDescriptor.h"
#include "replacementTarget.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class NamedTemporaryFile;
class RemovalOnSignals;

// The image files of one run, written where nobody sees them and put in
// place only once every one of them is written and checked, so that a
// failed, killed or concurrent run leaves each target either as it was or
// whole from one run.
//
// ITK's writers write by name, so each new file is made beside its target
// (on the same file system) without a name (O_TMPFILE), and the writers
// reach it through a link of a private folder under the temporary folder:
// the link has the target's own name, so that the format follows from its
// suffix and a detached header names its data file rightly. A file system
// without unnamed files gets hidden temporary names beside the targets
// instead, removed again on failure and on SIGINT, SIGTERM and SIGHUP.
class ImageStaging
{
public:
  // Inspects the targets, every file of every named image, before anything
  // is written: throws ReplacementError, naming the file, for one that is
  // not a regular file or a missing name (a folder, a device), cannot be
  // replaced, or is reached through a link that may not be followed.
  explicit ImageStaging(const std::vector<std::string> &imageNames);
  ~ImageStaging();
  ImageStaging(const ImageStaging &) = delete;
  ImageStaging &operator=(const ImageStaging &) = delete;

  // The name under which the image that goes to imageName is written.
  const std::string &stagedName(const std::string &imageName) const;
  // The text with every staged name replaced by its image's own name, for
  // messages of the writers.
  std::string withImageNames(std::string text) const;

  // Puts every file in place: data files before the headers that name
  // them. Throws ReplacementError when a file cannot be put in place.
  void commit();

private:
  // A folder of the private link folder, for the targets of one folder.
  struct LinkSubfolder
  {
    std::string name;         // its name in the link folder
    std::string targetPrefix; // the targets' folder as the user named it, with its '/'
    FileDescriptor folder;
  };
  struct StagedFile
  {
    std::string path; // the target as the user named it
    ReplacementTarget target;
    FileDescriptor unnamed; // the new file, without a name,
    std::unique_ptr<NamedTemporaryFile> named; // or with a hidden one beside the target
  };

  void makeLinkFolder();
  LinkSubfolder &subfolderFor(const std::string &path);
  const LinkSubfolder &subfolderOf(const std::string &path) const;
  std::string stagedPathOf(const std::string &path) const;
  void stageFile(const std::string &path, ReplacementTarget target);

  // The private folder of links, and what removes its names on a signal,
  // the latest first.
  FileDescriptor m_linkFolderParent;
  std::string m_linkFolderName;
  std::string m_linkFolderPath;
  FileDescriptor m_linkFolder;
  std::vector<LinkSubfolder> m_subfolders;
  std::vector<std::unique_ptr<RemovalOnSignals>> m_removals;
  std::vector<StagedFile> m_files;
  std::map<std::string, std::string> m_stagedNames;
};

#endif
