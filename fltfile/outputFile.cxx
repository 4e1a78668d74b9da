#include "outputFile.h"

#include <cstdio>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
mode_t currentUmask()
{
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
} // namespace

OutputFile::~OutputFile()
{
  if (!m_temporary.empty())
  {
    m_out.close();
    std::remove(m_temporary.c_str());
  }
}

bool OutputFile::open()
{
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(m_target, error);
  if (fs::exists(status) && !fs::is_regular_file(status))
    return openDirectly();
  // A symbolic link keeps pointing at the file it named.
  if (fs::is_symlink(fs::symlink_status(m_target, error)) && fs::exists(status))
    m_target = fs::canonical(m_target, error).string();
  // A folder where no new file can be made (no write permission) still
  // lets an existing file be rewritten in place, as a plain write does.
  return openBeside() || openDirectly();
}

bool OutputFile::commit()
{
  m_out.close();
  if (!m_out)
    return false;
  if (m_temporary.empty())
    return true;
  if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    return false;
  m_temporary.clear();
  return true;
}

bool OutputFile::openDirectly()
{
  m_out.open(m_target, std::ios::binary | std::ios::trunc);
  return m_out.is_open();
}

bool OutputFile::openBeside()
{
  const std::filesystem::path folder = std::filesystem::path(m_target).parent_path();
  std::string temporary = (folder.empty() ? "." : folder.string()) + "/.flt-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    return false;
  // mkstemp creates the file for its owner alone; a finished FLT file gets
  // the permissions of a plain create.
  const bool prepared = fchmod(fd, 0666 & ~currentUmask()) == 0;
  close(fd);
  if (prepared)
    m_out.open(temporary, std::ios::binary | std::ios::trunc);
  if (m_out.is_open())
  {
    m_temporary = temporary;
    return true;
  }
  std::remove(temporary.c_str());
  return false;
}
