#ifndef REMOVALONSIGNALS_H
#define REMOVALONSIGNALS_H

#include <csignal>
#include <string>

// Removes a name from a folder when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the process, or a limit does (SIGXCPU, SIGXFSZ under ulimit), or a
// crash does (SIGABRT, SIGSEGV, SIGBUS), for as long as the object lives,
// so that an interrupted run leaves no temporary file behind; the signal
// then takes its former course. A folder goes with everything in it.
// Several names may be armed at once (a few dozen); they are removed the
// latest first. A signal that
// the process ignores (SIGHUP under nohup) stays ignored. The folder
// descriptor must stay open while the object lives. SIGKILL cannot be
// caught: only unnamed files are safe from it.
class RemovalOnSignals
{
public:
  RemovalOnSignals(int folder, const std::string &name);
  ~RemovalOnSignals();
  RemovalOnSignals(const RemovalOnSignals &) = delete;
  RemovalOnSignals &operator=(const RemovalOnSignals &) = delete;

private:
  int m_slot;
};

// Removes a name from a folder, a folder with everything in it, with
// async-signal-safe calls only.
void removeNameAndContents(int folder, const char *name);

// Holds back SIGINT, SIGTERM and SIGHUP in the calling thread while it
// lives, so that making a name and arming its removal are one step for
// them: a signal that comes meanwhile arrives afterwards, and finds the
// removal armed.
class SignalsHeldBack
{
public:
  SignalsHeldBack();
  ~SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack &) = delete;
  SignalsHeldBack &operator=(const SignalsHeldBack &) = delete;

private:
  sigset_t m_previousMask;
};

#endif
