#include "outputs/namedTemporaryFile.h"

#include "outputs/fileReplacement.h"
#include "outputs/replacementTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace outputs
{

namespace
{
// Enough tries that only a folder where no name can be made at all (not
// one that happens to hold a few names alike) fails.
const int namingAttempts = 100;

std::string hiddenTemporaryName()
{
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string name = ".flt-";
  for (int i = 0; i < 6; ++i)
    name += letters[pick(generator)];
  return name;
}

// Calls makeName with fresh names until one is free; throws the reason
// of the last failure that was not a name already taken.
template <typename MakeName>
std::string makeFreeName(MakeName makeName)
{
  int error = EEXIST;
  for (int attempt = 0; attempt < namingAttempts && error == EEXIST; ++attempt)
  {
    std::string name = hiddenTemporaryName();
    if (makeName(name))
      return name;
    error = errno;
  }
  throw systemReason(error);
}
} // namespace

NamedTemporaryFile::NamedTemporaryFile(int folder, Create create) : m_folder(folder)
{
  const SignalsDeferred deferred;
  m_name = makeFreeName([&](const std::string &name) {
    m_file = descriptors::FileDescriptor(openat(folder, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create.mode));
    return m_file.isOpen();
  });
  armRemoval();
}

NamedTemporaryFile::NamedTemporaryFile(int folder, Link link) : m_folder(folder)
{
  const SignalsDeferred deferred;
  m_name = makeFreeName(
    [&](const std::string &name) { return linkUnnamedFile(link.unnamedFile, folder, name.c_str()) == 0; });
  armRemoval();
}

NamedTemporaryFile::NamedTemporaryFile(int folder, Folder) : m_folder(folder)
{
  const SignalsDeferred deferred;
  m_name = makeFreeName([&](const std::string &name) { return mkdirat(folder, name.c_str(), 0700) == 0; });
  armRemoval();
  m_file = descriptors::FileDescriptor(openat(folder, m_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m_file.isOpen())
  {
    const int error = errno;
    removeNameAndContents(folder, m_name.c_str());
    throw systemReason(error);
  }
}

// A constructor that throws has no destructor to remove the name.
void NamedTemporaryFile::armRemoval()
{
  try
  {
    m_removal.emplace(m_folder, m_name);
  }
  catch (...)
  {
    removeNameAndContents(m_folder, m_name.c_str());
    throw;
  }
}

NamedTemporaryFile::~NamedTemporaryFile()
{
  if (m_removal)
    removeNameAndContents(m_folder, m_name.c_str());
}

} // namespace outputs
