#include "removalOnSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace
{
const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int signalCount = sizeof handledSignals / sizeof handledSignals[0];

// Read by the handler, so kept in static storage of plain types; the
// handler looks at the name only while `armed` is set.
struct sigaction previousActions[signalCount];
bool handlerInstalled[signalCount];
int removalFolder = -1;
char removalName[NAME_MAX + 1];
volatile std::sig_atomic_t armed = 0;

// Only async-signal-safe calls: unlinkat, sigaction, raise. The signal is
// blocked while the handler runs, so the raised one arrives, under the
// former action, as the handler returns.
// errno is kept for the code that the signal interrupted, should a former
// handler let the process go on.
void removeAndPassOn(int signalNumber)
{
  const int interruptedErrno = errno;
  if (armed)
    unlinkat(removalFolder, removalName, 0);
  for (int i = 0; i < signalCount; ++i)
    if (handledSignals[i] == signalNumber)
      sigaction(signalNumber, &previousActions[i], nullptr);
  raise(signalNumber);
  errno = interruptedErrno;
}

sigset_t handledSet()
{
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : handledSignals)
    sigaddset(&set, signalNumber);
  return set;
}

void installHandlers()
{
  struct sigaction action
  {
  };
  action.sa_handler = removeAndPassOn;
  action.sa_flags = SA_RESTART;
  // A second signal must not interrupt the removal of the first.
  action.sa_mask = handledSet();
  for (int i = 0; i < signalCount; ++i)
  {
    sigaction(handledSignals[i], nullptr, &previousActions[i]);
    handlerInstalled[i] = previousActions[i].sa_handler != SIG_IGN;
    if (handlerInstalled[i])
      sigaction(handledSignals[i], &action, nullptr);
  }
}
} // namespace

RemovalOnSignals::RemovalOnSignals(int folder, const std::string &name)
{
  if (armed || name.size() > NAME_MAX)
    throw std::logic_error("one temporary name of at most NAME_MAX bytes at a time");
  removalFolder = folder;
  std::memcpy(removalName, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = 1;
  installHandlers();
}

RemovalOnSignals::~RemovalOnSignals()
{
  armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (int i = 0; i < signalCount; ++i)
    if (handlerInstalled[i])
      sigaction(handledSignals[i], &previousActions[i], nullptr);
}

SignalsHeldBack::SignalsHeldBack()
{
  const sigset_t handled = handledSet();
  pthread_sigmask(SIG_BLOCK, &handled, &m_previousMask);
}

SignalsHeldBack::~SignalsHeldBack()
{
  pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}
