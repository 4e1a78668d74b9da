#include "outputs/imageStaging.h"

#include "filenames/fileNames.h"
#include "outputs/fileReplacement.h"
#include "outputs/replacementSet.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace outputs
{

namespace
{
std::string baseName(const std::string &path)
{
  return std::filesystem::path(path).filename().string();
}

// The name under which the writers write a target's file: its own, with
// the suffix in lower case, as the writers of several formats want it
// (NIfTI, Analyze, MetaImage, GIPL, Stimulate refuse x.NII); the target
// keeps its name.
std::string stagedBaseName(const std::string &path)
{
  return filenames::withLowerCaseSuffix(baseName(path));
}

// The folder part of a path as the user wrote it, with its '/'; empty for
// a bare name.
std::string folderPrefix(const std::string &path)
{
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string pathOf(int descriptor)
{
  return "/proc/self/fd/" + std::to_string(descriptor);
}

std::size_t distinctFolders(const std::vector<ReplacementTarget> &targets)
{
  std::set<const descriptors::FileDescriptor *> folders;
  for (const ReplacementTarget &target : targets)
    folders.insert(target.folder.get());
  return folders.size();
}

// Whether the process may hold this many descriptors open at once: the
// soft limit is raised as far as the hard limit allows.
bool allowOpenFiles(std::size_t descriptors)
{
  const rlim_t needed = descriptors + 64;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur >= needed)
    return true;
  if (limit.rlim_max < needed)
    return false;
  limit.rlim_cur = needed;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string> &second)
{
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Every file of every image, then the other files.
std::vector<std::string> filesOfImages(const std::vector<std::string> &imageNames,
                                       const std::vector<std::string> &otherFiles)
{
  std::vector<std::string> paths;
  for (const std::string &imageName : imageNames)
    for (const std::string &path : filenames::filesOfImage(imageName))
      paths.push_back(path);
  paths.insert(paths.end(), otherFiles.begin(), otherFiles.end());
  return paths;
}

std::vector<ReplacementTarget> inspectTargets(const std::vector<std::string> &paths, SharedFolders &folders)
{
  std::vector<ReplacementTarget> targets;
  for (const std::string &path : paths)
  {
    try
    {
      targets.push_back(inspectReplacementTarget(path, AcceptedTargets::RegularFiles));
      folders.share(targets.back());
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + path + ": " + error.what());
    }
  }
  return targets;
}

// Whether a writer that opens the link reaches the unnamed file: not
// where the temporary folder's file system refuses to follow links
// (mounted nosymfollow).
bool linkLeadsTo(const std::string &link, int unnamedFile)
{
  const descriptors::FileDescriptor opened(open(link.c_str(), O_WRONLY | O_CLOEXEC));
  struct stat viaLink, file;
  return opened.isOpen() && fstat(opened.get(), &viaLink) == 0 && fstat(unnamedFile, &file) == 0 &&
         viaLink.st_dev == file.st_dev && viaLink.st_ino == file.st_ino;
}
} // namespace

ImageStaging::ImageStaging(const std::vector<std::string> &imageNames, bool writersNeedNamedFiles,
                           const std::vector<std::string> &oldFilesToRemove,
                           const std::vector<std::string> &otherFiles)
    : ImageStaging(concatenated(imageNames, otherFiles), filesOfImages(imageNames, otherFiles), writersNeedNamedFiles,
                   oldFilesToRemove)
{
}

ImageStaging::ImageStaging(const std::vector<std::string> &fileNames, NamedFilesOnly,
                           const std::vector<std::string> &oldFilesToRemove)
    : ImageStaging(fileNames, fileNames, false, oldFilesToRemove)
{
}

ImageStaging::ImageStaging(const std::vector<std::string> &namedFiles, const std::vector<std::string> &paths,
                           bool writersNeedNamedFiles, const std::vector<std::string> &oldFilesToRemove)
{
  SharedFolders folders;
  for (const std::string &path : oldFilesToRemove)
  {
    m_oldFilesToRemove.emplace_back(path, inspectNameToRemove(path));
    folders.share(m_oldFilesToRemove.back().second);
  }
  // Every target is looked at before the first new file is made.
  std::vector<ReplacementTarget> targets = inspectTargets(paths, folders);
  // Each unnamed file stays open until all are put in place.
  const bool withLinks = !writersNeedNamedFiles && allowOpenFiles(paths.size() + distinctFolders(targets));
  for (std::size_t i = 0; i < paths.size(); ++i)
  {
    try
    {
      stageFile(paths[i], std::move(targets[i]), withLinks);
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + paths[i] + ": " + error.what());
    }
  }
  for (const std::string &name : namedFiles)
    m_stagedNames[name] = m_folders[stagedFileOf(name).folder].path + "/" + stagedBaseName(name);
}

ImageStaging::~ImageStaging() = default;

void ImageStaging::stageFile(const std::string &path, ReplacementTarget target, bool withLinks)
{
  StagedFile file;
  file.path = path;
  file.target = std::move(target);
  if (withLinks)
    file.unnamed = createUnnamedFile(file.target);
  file.folder = folderFor(file);
  const StagingFolder &folder = m_folders[file.folder];
  if (folder.holdsLinks && !file.unnamed.isOpen())
    throw ReplacementError("its file system has no unnamed files, unlike the others of its folder");
  if (folder.holdsLinks)
    makeLink(file, folder);
  else
    file.unnamed = descriptors::FileDescriptor(); // the writers make it in the folder beside the targets
  m_files.push_back(std::move(file));
}

void ImageStaging::makeLink(const StagedFile &file, const StagingFolder &folder) const
{
  if (symlinkat(pathOf(file.unnamed.get()).c_str(), folder.folder->descriptor(), stagedBaseName(file.path).c_str()) !=
      0)
    throw systemReason(errno);
}

// The staging folder of the targets of one folder: a folder of links in
// the temporary folder where the file has no name and the links work, a
// hidden folder beside the targets otherwise.
std::size_t ImageStaging::folderFor(StagedFile &file)
{
  const std::string prefix = folderPrefix(file.path);
  for (std::size_t i = 0; i < m_folders.size(); ++i)
    if (m_folders[i].targetPrefix == prefix)
      return i;

  std::optional<StagingFolder> folder;
  if (file.unnamed.isOpen() && !m_linksUnusable)
  {
    try
    {
      folder = makeLinkFolder(file);
    }
    catch (const ReplacementError &)
    {
      // The temporary folder cannot hold the links (read-only, full,
      // missing, not the user's): the new files go beside their targets.
      m_linksUnusable = true;
      m_linkFolder.reset();
    }
  }
  if (!folder)
    folder = makeHiddenFolderBeside(file);
  folder->targetPrefix = prefix;
  folder->path = pathOf(folder->folder->descriptor());
  m_folders.push_back(std::move(*folder));
  return m_folders.size() - 1;
}

// A folder of links in the hidden folder of the temporary folder, tried
// with the file's own link.
ImageStaging::StagingFolder ImageStaging::makeLinkFolder(const StagedFile &file)
{
  if (!m_linkFolder)
  {
    std::error_code error;
    const std::string temporary = std::filesystem::temp_directory_path(error).string();
    if (error)
      throw ReplacementError(error.message());
    m_temporaryFolder = descriptors::FileDescriptor(open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_temporaryFolder.isOpen())
      throw systemReason(errno);
    m_linkFolder = std::make_unique<NamedTemporaryFile>(m_temporaryFolder.get(), NamedTemporaryFile::Folder{});
  }
  StagingFolder folder;
  folder.holdsLinks = true;
  folder.folder = std::make_unique<NamedTemporaryFile>(m_linkFolder->descriptor(), NamedTemporaryFile::Folder{});
  makeLink(file, folder);
  if (!linkLeadsTo(pathOf(folder.folder->descriptor()) + "/" + stagedBaseName(file.path), file.unnamed.get()))
    throw ReplacementError("the links of the temporary folder cannot be followed");
  // The link is made again with the file, as for every other file.
  unlinkat(folder.folder->descriptor(), stagedBaseName(file.path).c_str(), 0);
  return folder;
}

ImageStaging::StagingFolder ImageStaging::makeHiddenFolderBeside(const StagedFile &file)
{
  StagingFolder folder;
  folder.holdsLinks = false;
  folder.parent = file.target.folder;
  folder.folder = std::make_unique<NamedTemporaryFile>(folder.parent->get(), NamedTemporaryFile::Folder{});
  return folder;
}

const std::string &ImageStaging::stagedName(const std::string &imageName) const
{
  return m_stagedNames.at(imageName);
}

void ImageStaging::writeFile(const std::string &path, const std::string &bytes) const
{
  descriptors::FileDescriptor file(open(stagedName(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  try
  {
    if (!file.isOpen())
      throw systemReason(errno);
    if (const int error = descriptors::writeWhole(file.get(), bytes.data(), bytes.size()))
      throw systemReason(error);
    if (const int error = file.close())
      throw systemReason(error);
  }
  catch (const ReplacementError &error)
  {
    throw ReplacementError("cannot write " + path + ": " + error.what());
  }
}

std::string ImageStaging::withTargetNames(std::string text) const
{
  for (const StagingFolder &folder : m_folders)
  {
    const std::string staged = folder.path + "/";
    for (std::string::size_type at; (at = text.find(staged)) != std::string::npos;)
      text.replace(at, staged.size(), folder.targetPrefix);
  }
  return text;
}

void ImageStaging::pointHeadersAtTargets(const std::string &imageName) const
{
  for (const std::string &path : filenames::filesOfImage(imageName))
  {
    if (!filenames::namesDataFileByPath(path))
      continue;
    const std::string staged = m_folders[stagedFileOf(path).folder].path + "/" + stagedBaseName(path);
    std::ifstream in(staged, std::ios::binary);
    const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << withTargetNames(header);
    if (!out.flush())
      throw ReplacementError("cannot write " + path + ": " + systemReason(errno).what());
  }
}

const ImageStaging::StagedFile &ImageStaging::stagedFileOf(const std::string &path) const
{
  return *std::find_if(m_files.begin(), m_files.end(), [&](const StagedFile &file) { return file.path == path; });
}

void ImageStaging::commit()
{
  std::vector<const StagedFile *> order;
  for (const StagedFile &file : m_files)
    order.push_back(&file);
  // Headers name their data files, so they are put in place last: a
  // reader that finds a new header finds its data.
  std::stable_partition(order.begin(), order.end(),
                        [](const StagedFile *file) { return !filenames::isHeaderOfDataFile(file->path); });
  ReplacementSet replacement;
  for (const StagedFile *file : order)
  {
    if (file->unnamed.isOpen())
      replacement.addUnnamedFile(file->unnamed.get(), file->target, file->path);
    else
      replacement.addNamedFile(m_folders[file->folder].folder->descriptor(), stagedBaseName(file->path),
                               file->target, file->path);
  }
  for (const auto &[path, target] : m_oldFilesToRemove)
    replacement.addRemoval(target, path);
  replacement.commit();
}

} // namespace outputs
