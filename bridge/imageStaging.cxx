#include "imageStaging.h"

#include "fileNames.h"
#include "fileReplacement.h"
#include "itkFltData.h"
#include "namedTemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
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

// HDF5, and MINC, which is written through it, look for the real path of
// the file they create, which a file without a name does not have.
bool writersNeedRealFiles(const std::string &format)
{
  return format == "HDF5" || format == "MINC";
}

std::string pathOf(int descriptor)
{
  return "/proc/self/fd/" + std::to_string(descriptor);
}

// Every file of a run stays open until all are put in place, with its
// target's folder: a series of a few hundred samples needs more
// descriptors than the usual soft limit of 1024, so the soft limit is
// raised to what the run needs, as far as the hard limit allows.
void allowOpenFiles(std::size_t files)
{
  const rlim_t needed = files + 64;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
    return;
  limit.rlim_cur = std::min(needed, limit.rlim_max); // RLIM_INFINITY is the largest value
  setrlimit(RLIMIT_NOFILE, &limit);
}

FileDescriptor openTemporaryFolder()
{
  const std::string path = std::filesystem::temp_directory_path().string();
  FileDescriptor folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen())
    throw ReplacementError("cannot use the temporary folder " + path + ": " + systemReason(errno).what());
  return folder;
}
} // namespace

ImageStaging::ImageStaging(const std::vector<std::string> &imageNames)
    : m_writersNeedRealFiles(!imageNames.empty() && writersNeedRealFiles(imageFormatOf(imageNames[0].c_str())))
{
  std::vector<std::string> paths;
  for (const std::string &imageName : imageNames)
    for (const std::string &path : filesOfImage(imageName))
      paths.push_back(path);

  // Every target is looked at before the first new file is made.
  allowOpenFiles(2 * paths.size());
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

  for (std::size_t i = 0; i < paths.size(); ++i)
  {
    try
    {
      stageFile(paths[i], std::move(targets[i]));
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + paths[i] + ": " + error.what());
    }
  }
  for (const std::string &imageName : imageNames)
    m_stagedNames[imageName] = m_folders[stagedFileOf(imageName).folder].path + "/" + baseName(imageName);
}

ImageStaging::~ImageStaging() = default;

void ImageStaging::stageFile(const std::string &path, ReplacementTarget target)
{
  StagedFile file;
  file.path = path;
  if (!m_writersNeedRealFiles)
    file.unnamed = createUnnamedFile(target);
  file.target = std::move(target);
  const bool unnamed = file.unnamed.isOpen();
  file.folder = static_cast<std::size_t>(&folderFor(path, file.target, unnamed) - m_folders.data());
  const StagingFolder &folder = m_folders[file.folder];
  if (unnamed && folder.holdsLinks &&
      symlinkat(pathOf(file.unnamed.get()).c_str(), folder.descriptor, baseName(path).c_str()) != 0)
    throw systemReason(errno);
  if (folder.holdsLinks && !unnamed)
    throw ReplacementError("its file system has no unnamed files, unlike the others of its folder");
  if (!folder.holdsLinks)
    file.unnamed = FileDescriptor(); // the writers make it in the folder beside the targets
  m_files.push_back(std::move(file));
}

// The staging folder of the targets of one folder: a folder of links in
// the temporary folder, or, where the targets' file system has no unnamed
// files, a hidden folder beside them.
ImageStaging::StagingFolder &ImageStaging::folderFor(const std::string &path, const ReplacementTarget &target,
                                                     bool withLinks)
{
  const std::string prefix = folderPrefix(path);
  for (StagingFolder &folder : m_folders)
    if (folder.targetPrefix == prefix)
      return folder;

  StagingFolder folder;
  folder.targetPrefix = prefix;
  folder.holdsLinks = withLinks;
  if (withLinks)
  {
    if (!m_linkFolder)
    {
      m_temporaryFolder = openTemporaryFolder();
      m_linkFolder = std::make_unique<NamedTemporaryFile>(m_temporaryFolder.get(), NamedTemporaryFile::Folder{});
    }
    m_hiddenFolders.push_back(
      std::make_unique<NamedTemporaryFile>(m_linkFolder->descriptor(), NamedTemporaryFile::Folder{}));
  }
  else
    m_hiddenFolders.push_back(
      std::make_unique<NamedTemporaryFile>(target.folder.get(), NamedTemporaryFile::Folder{}));
  folder.descriptor = m_hiddenFolders.back()->descriptor();
  folder.path = pathOf(folder.descriptor);
  m_folders.push_back(folder);
  return m_folders.back();
}

const std::string &ImageStaging::stagedName(const std::string &imageName) const
{
  return m_stagedNames.at(imageName);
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
  for (const std::string &path : filesOfImage(imageName))
  {
    if (!hasSuffix(path, ".spr"))
      continue;
    const std::string staged = m_folders[stagedFileOf(path).folder].path + "/" + baseName(path);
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

void ImageStaging::installFile(StagedFile &file)
{
  if (file.unnamed.isOpen())
    installUnnamedFile(file.unnamed.get(), file.target);
  else
    installNamedFile(m_folders[file.folder].descriptor, baseName(file.path), file.target);
}

void ImageStaging::commit()
{
  std::stable_partition(m_files.begin(), m_files.end(), [](const StagedFile &file) { return !isHeader(file.path); });
  for (StagedFile &file : m_files)
  {
    try
    {
      installFile(file);
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot put " + file.path + " in place: " + error.what());
    }
  }
}
