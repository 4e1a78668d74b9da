#ifndef IMAGESTAGING_H
#define IMAGESTAGING_H

#include "fileDescriptor.h"
#include "replacementTarget.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class NamedTemporaryFile;

// The image files of one run, written where nobody sees them and put in
// place only once every one of them is written and checked, so that a
// failed, killed or concurrent run leaves each target either as it was or
// whole from one run, and nothing else beside it.
//
// ITK's writers write by name, so each new file is made beside its target
// (on the same file system) without a name (O_TMPFILE), and the writers
// reach it through a link in a hidden folder of the temporary folder: the
// link has the target's own name, so that the format follows from its
// suffix and a detached header names its data file rightly. Where a file
// system has no unnamed files, or a writer needs files with a name (HDF5,
// MINC), the writers write into a hidden folder beside the targets
// instead. Both kinds of folder go with the object and
// on SIGINT, SIGTERM and SIGHUP; SIGKILL leaves them, but never a file in
// a target's place.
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
  // The text with every staged name replaced by the name of its target,
  // for the messages of the writers.
  std::string withTargetNames(std::string text) const;

  // Makes the headers of a written image that record their data file by
  // its path (Stimulate's .spr does) name the data file at its target.
  void pointHeadersAtTargets(const std::string &imageName) const;

  // Puts every file in place: data files before the headers that name
  // them. Throws ReplacementError when a file cannot be put in place.
  void commit();

private:
  // Where the writers write the files of the targets of one folder.
  struct StagingFolder
  {
    std::string targetPrefix; // the targets' folder as the user named it, with its '/'
    std::string path;         // the folder's path, through its descriptor
    int descriptor;
    bool holdsLinks; // links to unnamed files, or the new files themselves
  };
  struct StagedFile
  {
    std::string path; // the target as the user named it
    ReplacementTarget target;
    FileDescriptor unnamed; // the new file, unless the staging folder holds it
    std::size_t folder;     // in m_folders
  };

  StagingFolder &folderFor(const std::string &path, const ReplacementTarget &target, bool withLinks);
  void stageFile(const std::string &path, ReplacementTarget target);
  const StagedFile &stagedFileOf(const std::string &path) const;
  void installFile(StagedFile &file);

  bool m_writersNeedRealFiles;
  FileDescriptor m_temporaryFolder;
  // Declared before the staging folders, so destroyed after them: a hidden
  // folder beside the targets is removed through its target's folder
  // descriptor.
  std::vector<StagedFile> m_files;
  std::unique_ptr<NamedTemporaryFile> m_linkFolder;
  std::vector<std::unique_ptr<NamedTemporaryFile>> m_hiddenFolders;
  std::vector<StagingFolder> m_folders;
  std::map<std::string, std::string> m_stagedNames;
};

#endif
