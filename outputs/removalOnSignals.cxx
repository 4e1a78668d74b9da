#include "outputs/removalOnSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace outputs
{

namespace
{
// The signals that end a run from outside, and those of a crash inside a
// library (an abort, a bad memory access), which must not leave temporary
// names behind either.
const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV, SIGBUS};
const int signalCount = sizeof handledSignals / sizeof handledSignals[0];

// The names to remove, read by the handler on whichever thread the signal
// reaches: plain types in static storage, each slot published by its
// `armed` flag once its name is complete. Slots are taken in order, so
// that the handler, going from the last to the first, removes the latest
// name first.
struct Removal
{
  std::atomic<bool> armed{false};
  int folder = -1;
  char name[NAME_MAX + 1];
};
const int slotCount = 64;
Removal removals[slotCount];
int slotsInUse = 0; // changed by the thread that arms and disarms only

struct sigaction previousActions[signalCount];
bool handlerInstalled[signalCount];

// The entries of a folder as the kernel hands them out.
struct DirectoryEntry
{
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

bool isDotOrDotDot(const char *name)
{
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes a name, and a folder with everything in it down to 'depth'
// levels, with async-signal-safe calls only (getdents64 through syscall).
void removeName(int folder, const char *name, int depth)
{
  if (unlinkat(folder, name, 0) == 0 || errno != EISDIR || depth == 0)
    return;
  const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner >= 0)
  {
    char entries[4096];
    bool removedAny = true;
    // Removing entries while reading them may hide some: read again from
    // the start until a pass removes nothing.
    while (removedAny)
    {
      removedAny = false;
      lseek(inner, 0, SEEK_SET);
      for (long bytes; (bytes = syscall(SYS_getdents64, inner, entries, sizeof entries)) > 0;)
        for (long offset = 0; offset < bytes;)
        {
          const auto *entry = reinterpret_cast<const DirectoryEntry *>(entries + offset);
          if (!isDotOrDotDot(entry->name))
          {
            removeName(inner, entry->name, depth - 1);
            removedAny = true;
          }
          offset += entry->length;
        }
    }
    close(inner);
  }
  unlinkat(folder, name, AT_REMOVEDIR);
}

// Which handled signals wait while a SignalsDeferred lives: those that end
// a run from outside.
bool mayBeDeferred(int signalNumber)
{
  return signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP || signalNumber == SIGQUIT;
}

std::atomic<int> deferrals{0};
std::atomic<int> pendingSignal{0};

// Removes every armed name, then lets the signal take its former course.
// In the handler the signal is blocked, so the raised one arrives, under
// the former action, as the handler returns.
void removeAndPassOn(int signalNumber)
{
  for (int slot = slotCount - 1; slot >= 0; --slot)
    if (removals[slot].armed.load(std::memory_order_acquire))
      removeNameAndContents(removals[slot].folder, removals[slot].name);
  for (int i = 0; i < signalCount; ++i)
    if (handledSignals[i] == signalNumber)
      sigaction(signalNumber, &previousActions[i], nullptr);
  raise(signalNumber);
}

// A deferred signal is taken by whoever sees it last: this handler, or
// the SignalsDeferred that ends the last deferral. Both take it with an
// exchange, so it is taken exactly once, however the two meet.
void takePendingSignal()
{
  if (const int signalNumber = pendingSignal.exchange(0))
    removeAndPassOn(signalNumber);
}

void onSignal(int signalNumber)
{
  const int savedErrno = errno;
  if (mayBeDeferred(signalNumber) && deferrals.load() > 0)
  {
    pendingSignal.store(signalNumber);
    if (deferrals.load() == 0)
      takePendingSignal();
  }
  else
    removeAndPassOn(signalNumber);
  errno = savedErrno;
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
  action.sa_handler = onSignal;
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

void restoreHandlers()
{
  for (int i = 0; i < signalCount; ++i)
    if (handlerInstalled[i])
      sigaction(handledSignals[i], &previousActions[i], nullptr);
}

// Armed removals, living deferrals and a program that keeps the handlers
// each hold them installed; the handlers of the program come back when
// nothing does.
std::mutex handlerUsersMutex;
int handlerUsers = 0;

void holdHandlers()
{
  const std::lock_guard<std::mutex> lock(handlerUsersMutex);
  if (handlerUsers++ == 0)
    installHandlers();
}

void releaseHandlers()
{
  const std::lock_guard<std::mutex> lock(handlerUsersMutex);
  if (--handlerUsers == 0)
    restoreHandlers();
}
} // namespace

void removeNameAndContents(int folder, const char *name)
{
  removeName(folder, name, 4);
}

RemovalOnSignals::RemovalOnSignals(int folder, const std::string &name)
{
  if (slotsInUse == slotCount || name.size() > NAME_MAX)
    throw std::logic_error("at most 64 temporary names of at most NAME_MAX bytes at a time");
  m_slot = slotsInUse++;
  Removal &removal = removals[m_slot];
  removal.folder = folder;
  std::memcpy(removal.name, name.c_str(), name.size() + 1);
  removal.armed.store(true, std::memory_order_release);
  holdHandlers();
}

RemovalOnSignals::~RemovalOnSignals()
{
  removals[m_slot].armed.store(false, std::memory_order_release);
  while (slotsInUse > 0 && !removals[slotsInUse - 1].armed.load(std::memory_order_relaxed))
    --slotsInUse;
  releaseHandlers();
}

void keepRemovalHandlers()
{
  static const bool kept = (holdHandlers(), true);
  (void)kept;
}

SignalsDeferred::SignalsDeferred()
{
  holdHandlers();
  ++deferrals;
}

SignalsDeferred::~SignalsDeferred()
{
  if (--deferrals == 0)
    takePendingSignal();
  releaseHandlers();
}

} // namespace outputs
