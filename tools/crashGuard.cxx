/*
 * Turns a crash signal into a prepared message on standard error and an immediate end with a
 * chosen status. The constructor fills the messages and the status before it installs the handler,
 * which finds its message by the signal's index in one table. The destructor puts back what the
 * constructor saved.
 */
#include "tools/crashGuard.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tools
{

namespace
{
struct Crash
{
  int signal;
  const char *description;
};
const Crash crashes[] = {{SIGSEGV, "SIGSEGV, segmentation fault"},
                         {SIGBUS, "SIGBUS, bus error"},
                         {SIGFPE, "SIGFPE, arithmetic exception"},
                         {SIGILL, "SIGILL, illegal instruction"},
                         {SIGABRT, "SIGABRT, abort"}};
const int crashCount = sizeof crashes / sizeof crashes[0];

// Read by the handler: set before it is installed, left alone while it is.
std::string messages[crashCount];
int exitStatus = 255;
struct sigaction previousActions[crashCount];

alignas(16) char handlerStack[1 << 16];
stack_t previousStack;

void writeAll(const char *text, std::size_t length)
{
  while (length > 0)
  {
    // A short write goes on from where it stopped and an interrupted one is repeated; 0 or another
    // error ends the loop, which could otherwise spin for ever.
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void endAfterCrash(int signal)
{
  for (int i = 0; i < crashCount; ++i)
    if (crashes[i].signal == signal)
      writeAll(messages[i].data(), messages[i].size());
  // Unlike exit, _exit runs no destructors or atexit handlers, which are unreliable after a crash.
  _exit(exitStatus);
}
} // namespace

CrashGuard::CrashGuard(const std::string &failure, int status)
{
  for (int i = 0; i < crashCount; ++i)
    messages[i] = failure + " (" + crashes[i].description + ")\n";
  exitStatus = status;

  stack_t stack{};
  stack.ss_sp = handlerStack;
  stack.ss_size = sizeof handlerStack;
  sigaltstack(&stack, &previousStack);

  struct sigaction action{};
  action.sa_handler = endAfterCrash;
  sigemptyset(&action.sa_mask);
  // A crash inside the handler itself then ends the process as it would
  // have without it.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int i = 0; i < crashCount; ++i)
    sigaction(crashes[i].signal, &action, &previousActions[i]);
}

CrashGuard::~CrashGuard()
{
  // The guard's handlers go before the stack they run on.
  for (int i = 0; i < crashCount; ++i)
    sigaction(crashes[i].signal, &previousActions[i], nullptr);
  sigaltstack(&previousStack, nullptr);
}

} // namespace tools
