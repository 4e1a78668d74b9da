#include "imageStaging.h"

#include "fileNames.h"
#include "fileReplacement.h"
#include "namedTemporaryFile.h"
#include "removalOnSignals.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Headers name their data files, so they are put in place last: a reader
// that finds a new header finds its data.
bool isHeader(const std::string &path)
{
  static const char *const headers[] = {".hdr", ".hdr.gz", ".mhd", ".nhdr", ".spr"};
  return std::any_of(std::begin(headers), std::end(headers),
                     [&](const char *suffix) { return hasSuffix(path, suffix); });
}

std::string baseName(const std::string &path)
{
  return std::filesystem::path(path).filename().string();
}

// The folder part of a path as the user wrote it, with its '/'; empty for
// a bare name.
std::string folderPrefix(const std::string &path)
{
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

FileDescriptor openFolder(int base, const std::string &name)
{
  FileDescriptor folder(openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.isOpen())
    throw systemReason(errno);
  return folder;
}
} // namespace

ImageStaging::ImageStaging(const std::vector<std::string> &imageNames)
{
  std::vector<std::string> paths;
  for (const std::string &imageName : imageNames)
    for (const std::string &path : filesOfImage(imageName))
      paths.push_back(path);

  // Every target is looked at before the first new file is made.
  std::vector<ReplacementTarget> targets;
  for (const std::string &path : paths)
  {
    try
    {
      targets.push_back(inspectReplacementTarget(path, AcceptedTargets::RegularFiles));
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + path + ": " + error.what());
    }
  }

  makeLinkFolder();
  for (std::size_t i = 0; i < paths.size(); ++i)
    stageFile(paths[i], std::move(targets[i]));
  for (const std::string &imageName : imageNames)
    m_stagedNames[imageName] = stagedPathOf(imageName);
}

ImageStaging::~ImageStaging()
{
  // The links first, then their folders: what is left are the new files,
  // which go with their descriptors or with their hidden names.
  for (const StagedFile &file : m_files)
    unlinkat(subfolderOf(file.path).folder.get(), baseName(file.path).c_str(), 0);
  for (const LinkSubfolder &subfolder : m_subfolders)
    unlinkat(m_linkFolder.get(), subfolder.name.c_str(), AT_REMOVEDIR);
  if (m_linkFolder.isOpen())
    unlinkat(m_linkFolderParent.get(), m_linkFolderName.c_str(), AT_REMOVEDIR);
}

void ImageStaging::makeLinkFolder()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "volume-export-XXXXXX").string();
  SignalsHeldBack heldBack;
  if (!mkdtemp(pattern.data()))
    throw ReplacementError("cannot make a folder in " + std::filesystem::temp_directory_path().string() +
                           ": " + systemReason(errno).what());
  m_linkFolderParent = openFolder(AT_FDCWD, folderPrefix(pattern));
  m_linkFolderName = baseName(pattern);
  m_removals.push_back(std::make_unique<RemovalOnSignals>(m_linkFolderParent.get(), m_linkFolderName));
  m_linkFolder = openFolder(m_linkFolderParent.get(), m_linkFolderName);
  m_linkFolderPath = pattern;
}

ImageStaging::LinkSubfolder &ImageStaging::subfolderFor(const std::string &path)
{
  const std::string prefix = folderPrefix(path);
  for (LinkSubfolder &subfolder : m_subfolders)
    if (subfolder.targetPrefix == prefix)
      return subfolder;
  LinkSubfolder subfolder;
  subfolder.name = std::to_string(m_subfolders.size());
  subfolder.targetPrefix = prefix;
  SignalsHeldBack heldBack;
  if (mkdirat(m_linkFolder.get(), subfolder.name.c_str(), 0700) != 0)
    throw systemReason(errno);
  m_removals.push_back(std::make_unique<RemovalOnSignals>(m_linkFolder.get(), subfolder.name));
  subfolder.folder = openFolder(m_linkFolder.get(), subfolder.name);
  m_subfolders.push_back(std::move(subfolder));
  return m_subfolders.back();
}

const ImageStaging::LinkSubfolder &ImageStaging::subfolderOf(const std::string &path) const
{
  const std::string prefix = folderPrefix(path);
  return *std::find_if(m_subfolders.begin(), m_subfolders.end(),
                       [&](const LinkSubfolder &subfolder) { return subfolder.targetPrefix == prefix; });
}

std::string ImageStaging::stagedPathOf(const std::string &path) const
{
  return m_linkFolderPath + "/" + subfolderOf(path).name + "/" + baseName(path);
}

void ImageStaging::stageFile(const std::string &path, ReplacementTarget target)
{
  StagedFile file;
  file.path = path;
  file.target = std::move(target);
  file.unnamed = createUnnamedFile(file.target);
  if (!file.unnamed.isOpen())
    file.named = std::make_unique<NamedTemporaryFile>(
      file.target.folder.get(), NamedTemporaryFile::Create{creationModeFor(file.target)});
  const int descriptor = file.unnamed.isOpen() ? file.unnamed.get() : file.named->descriptor();

  LinkSubfolder &subfolder = subfolderFor(path);
  const std::string link = baseName(path);
  SignalsHeldBack heldBack;
  if (symlinkat(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), subfolder.folder.get(), link.c_str()) != 0)
    throw ReplacementError("cannot stage " + path + ": " + systemReason(errno).what());
  m_removals.push_back(std::make_unique<RemovalOnSignals>(subfolder.folder.get(), link));
  m_files.push_back(std::move(file));
}

const std::string &ImageStaging::stagedName(const std::string &imageName) const
{
  return m_stagedNames.at(imageName);
}

std::string ImageStaging::withImageNames(std::string text) const
{
  for (const LinkSubfolder &subfolder : m_subfolders)
  {
    const std::string staged = m_linkFolderPath + "/" + subfolder.name + "/";
    for (std::string::size_type at; (at = text.find(staged)) != std::string::npos;)
      text.replace(at, staged.size(), subfolder.targetPrefix);
  }
  return text;
}

void ImageStaging::commit()
{
  std::stable_partition(m_files.begin(), m_files.end(),
                        [](const StagedFile &file) { return !isHeader(file.path); });
  for (StagedFile &file : m_files)
  {
    try
    {
      if (file.unnamed.isOpen())
        installUnnamedFile(file.unnamed.get(), file.target);
      else
      {
        installNamedFile(file.target.folder.get(), file.named->name(), file.target);
        file.named->forget();
      }
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot put " + file.path + " in place: " + error.what());
    }
  }
}
