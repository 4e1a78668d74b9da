#include "tools/progressBar.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tools
{

namespace
{
// How long work goes on before its progress is shown: a second, or the
// seconds that FLT_PROGRESS_DELAY sets (0 shows every run's progress).
std::chrono::duration<double> delayBeforeShown()
{
  const char *setting = std::getenv("FLT_PROGRESS_DELAY");
  char *end = nullptr;
  const double seconds = setting ? std::strtod(setting, &end) : 1.0;
  return std::chrono::duration<double>(setting && end != setting && seconds >= 0 ? seconds : 1.0);
}

const auto timeBetweenDraws = std::chrono::milliseconds(100);
const int barWidth = 30;
} // namespace

ProgressBar::ProgressBar(std::string label, bool quiet)
    : m_label(std::move(label)), m_enabled(!quiet && isatty(STDERR_FILENO)), m_delay(delayBeforeShown()),
      m_begin(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar()
{
  clear();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total, const char *unit)
{
  m_started = m_started || done > 0;
  if (!m_enabled)
    return;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = done >= total;
  if (now - m_begin < m_delay || (now - m_lastDrawn < timeBetweenDraws && !finished))
    return;
  m_lastDrawn = now;
  draw(done, total, unit);
}

void ProgressBar::draw(std::uint64_t done, std::uint64_t total, const char *unit)
{
  const int filled = total > 0 ? static_cast<int>(barWidth * done / total) : barWidth;
  std::string bar(static_cast<std::size_t>(filled), '=');
  if (filled < barWidth)
    bar += '>' + std::string(static_cast<std::size_t>(barWidth - filled - 1), ' ');
  // Written in one piece, straight to the terminal, so that no buffer
  // holds half a line.
  std::fprintf(stderr, "\r%s  %llu of %llu %s [%s]\033[K", m_label.c_str(), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), unit, bar.c_str());
  std::fflush(stderr);
  m_shown = true;
}

void ProgressBar::clear()
{
  if (!m_shown)
    return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_shown = false;
}

} // namespace tools
