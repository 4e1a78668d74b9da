#ifndef REMOVALONSIGNALS_H
#define REMOVALONSIGNALS_H

#include <string>

namespace outputs
{

// Removes a name from a folder when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the process, or a limit does (SIGXCPU, SIGXFSZ under ulimit), or a
// crash does (SIGABRT, SIGSEGV, SIGBUS), for as long as the object lives,
// so that an interrupted run leaves no temporary file behind; the signal
// then takes its former course. A folder goes with everything in it.
// Several names may be armed at once (a few dozen); they are removed the
// latest first. A signal that the process ignores (SIGHUP under nohup)
// stays ignored. The folder descriptor must stay open while the object
// lives. SIGKILL cannot be caught: only unnamed files are safe from it.
//
// The handlers are installed while a removal is armed or a
// SignalsDeferred lives, and for good once keepRemovalHandlers() was
// called. They run on whichever thread a signal reaches, the threads of
// the libraries included.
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

// Installs the handlers for the rest of the process, so that a signal that
// comes at any moment, before the first name is made or between two, finds
// them. A program that makes temporary names calls it once, before it
// starts threads of its own, after any handler of its own for the same
// signals (which the removal then passes the signal on to).
void keepRemovalHandlers();

// While an object of this class lives, on any thread, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT wait, whichever thread of the process they reach:
// they take their course (removals included) once the last such object
// goes. So steps that must not be cut apart (making a name and arming its
// removal; putting a set of files in place, or back) are one step for
// them. Crashes and limits are not held back.
class SignalsDeferred
{
public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred &) = delete;
  SignalsDeferred &operator=(const SignalsDeferred &) = delete;
};

} // namespace outputs

#endif
