#ifndef PROGRESSBAR_H
#define PROGRESSBAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tools
{

// How far long work has come, on one line of standard error that updates
// itself, in the manner of pv and MRtrix3: "volume-export: dwi.nii.gz  12
// of 65 samples [======>         ]". Shown only when standard error is a
// terminal and the tool is not quiet, and only once the work has taken
// about a second (FLT_PROGRESS_DELAY, in seconds, sets another delay), so
// short runs and pipelines see nothing; cleared when the work ends.
// Standard output is left alone.
class ProgressBar
{
public:
  ProgressBar(std::string label, bool quiet);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // `done` of `total` units ("samples", "MiB") are done.
  void update(std::uint64_t done, std::uint64_t total, const char *unit);
  // Whether any unit was done.
  bool started() const { return m_started; }

private:
  void draw(std::uint64_t done, std::uint64_t total, const char *unit);
  void clear();

  std::string m_label;
  bool m_enabled;
  bool m_started = false;
  bool m_shown = false;
  std::chrono::duration<double> m_delay;
  std::chrono::steady_clock::time_point m_begin;
  std::chrono::steady_clock::time_point m_lastDrawn;
};

} // namespace tools

#endif
