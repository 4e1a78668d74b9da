#ifndef REMOVALONSIGNALS_H
#define REMOVALONSIGNALS_H

#include <csignal>
#include <string>

// Removes one name from a folder when SIGINT, SIGTERM or SIGHUP ends the
// process, for as long as the object lives, so that an interrupted run
// leaves no temporary file behind; the signal then takes its former
// course. A signal that the process ignores (SIGHUP under nohup) stays
// ignored. One object at a time; the folder descriptor must stay open
// while it lives. SIGKILL cannot be caught: only unnamed files are safe
// from it.
class RemovalOnSignals
{
public:
  RemovalOnSignals(int folder, const std::string &name);
  ~RemovalOnSignals();
  RemovalOnSignals(const RemovalOnSignals &) = delete;
  RemovalOnSignals &operator=(const RemovalOnSignals &) = delete;
};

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
