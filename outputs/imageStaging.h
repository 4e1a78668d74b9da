#ifndef IMAGESTAGING_H
#define IMAGESTAGING_H

#include "descriptors/fileDescriptor.h"
#include "outputs/namedTemporaryFile.h"
#include "outputs/replacementTarget.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace outputs
{

// The image files of one run, written where nobody sees them and put in
// place only once every one of them is written and checked, all together
// (replacementSet.h), so that a failed, killed or concurrent run leaves
// the targets all as they were or all whole from one run, and nothing
// else beside them.
//
// ITK's writers write by name, so each new file is made beside its target
// (on the same file system) without a name (O_TMPFILE), and the writers
// reach it through a link in a hidden folder of the temporary folder: the
// link has the target's own name, so that the format follows from its
// suffix and a detached header names its data file rightly. The writers
// write into a hidden folder beside the targets instead where that cannot
// be: writers that need files with a name (HDF5, MINC), a file system
// without unnamed files, a temporary folder that cannot hold the links or
// whose links cannot be followed (read-only, full, missing, mounted
// nosymfollow), or more files than the limit of open descriptors lets the
// process hold open at once. Both kinds of folder go with the object and
// when a signal ends the process (removalOnSignals.h); SIGKILL leaves them,
// but never a file in a target's place.
class ImageStaging
{
public:
  // Inspects the targets, every file of every named image and every other
  // file that the caller writes itself (writeFile) to go with them, before
  // anything is written: throws ReplacementError, "cannot write PATH:
  // REASON", for one that is not a regular file or a missing name (a
  // folder, a device), cannot be replaced, or is reached through a link
  // that may not be followed. The old files to remove go with the commit;
  // one that the user may not remove is refused the same way ("cannot
  // remove PATH: REASON").
  ImageStaging(const std::vector<std::string> &imageNames, bool writersNeedNamedFiles,
               const std::vector<std::string> &oldFilesToRemove = {},
               const std::vector<std::string> &otherFiles = {});
  // Stages the named files alone, without the data files that a detached
  // header has (filesOfImage): for headers whose data are in a file that
  // is there already and stays as it is (header views).
  struct NamedFilesOnly
  {
  };
  ImageStaging(const std::vector<std::string> &fileNames, NamedFilesOnly,
               const std::vector<std::string> &oldFilesToRemove = {});
  ~ImageStaging();
  ImageStaging(const ImageStaging &) = delete;
  ImageStaging &operator=(const ImageStaging &) = delete;

  // The name under which the image that goes to imageName, or the other
  // file that goes to that name, is written.
  const std::string &stagedName(const std::string &imageName) const;
  // Writes one of the other files whole under its staged name; throws
  // ReplacementError, "cannot write PATH: REASON".
  void writeFile(const std::string &path, const std::string &bytes) const;
  // The text with every staged name replaced by the name of its target,
  // for the messages of the writers.
  std::string withTargetNames(std::string text) const;

  // Makes the headers of a written image that record their data file by
  // its path (Stimulate's .spr does) name the data file at its target.
  void pointHeadersAtTargets(const std::string &imageName) const;

  // Puts every file in place, data files before the headers that name
  // them, and removes the old files to remove, or does nothing of it:
  // throws ReplacementError, "cannot put PATH in place: REASON" or
  // "cannot remove PATH: REASON", and the targets are as they were.
  void commit();

private:
  // Stages the paths; the named files among them get a staged name.
  ImageStaging(const std::vector<std::string> &namedFiles, const std::vector<std::string> &paths,
               bool writersNeedNamedFiles, const std::vector<std::string> &oldFilesToRemove);

  // Where the writers write the files of the targets of one folder.
  struct StagingFolder
  {
    std::string targetPrefix; // the targets' folder as the user named it, with its '/'
    // The folder that holds this one, open while this one lives.
    std::shared_ptr<const descriptors::FileDescriptor> parent;
    std::unique_ptr<NamedTemporaryFile> folder;
    std::string path; // the folder's path, through its descriptor
    bool holdsLinks;  // links to unnamed files, or the new files themselves
  };
  struct StagedFile
  {
    std::string path; // the target as the user named it
    ReplacementTarget target;
    descriptors::FileDescriptor unnamed; // the new file, unless the staging folder holds it
    std::size_t folder;     // in m_folders
  };

  void stageFile(const std::string &path, ReplacementTarget target, bool withLinks);
  std::size_t folderFor(StagedFile &file);
  StagingFolder makeLinkFolder(const StagedFile &file);
  StagingFolder makeHiddenFolderBeside(const StagedFile &file);
  void makeLink(const StagedFile &file, const StagingFolder &folder) const;
  const StagedFile &stagedFileOf(const std::string &path) const;

  std::vector<StagedFile> m_files;
  std::vector<std::pair<std::string, ReplacementTarget>> m_oldFilesToRemove;
  // The hidden folder of links in the temporary folder, unless the
  // temporary folder is unusable; the staging folders of links are in it,
  // so they go first.
  descriptors::FileDescriptor m_temporaryFolder;
  std::unique_ptr<NamedTemporaryFile> m_linkFolder;
  bool m_linksUnusable = false;
  std::vector<StagingFolder> m_folders;
  std::map<std::string, std::string> m_stagedNames;
};

} // namespace outputs

#endif
