#ifndef CRASHGUARD_H
#define CRASHGUARD_H

#include <string>

namespace tools
{

// While it lives, a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT) ends
// the process with a message on standard error and a chosen exit status,
// instead of the signal's own death. ITK's image readers and the libraries
// below them crash on some broken files (GDCM's assertions, libjpeg on a
// file cut short); a caller must still get the tool's failure status and
// learn which file it was.
//
// The handler may use async-signal-safe calls only, so its message, one per
// signal, is prepared when the object is made:
//   <failure> (SIGSEGV, segmentation fault)
// It runs on a stack of its own, so that a reader that overflowed its stack
// is reported as well. One object at a time; the former handlers come back
// when it goes.
class CrashGuard
{
public:
  CrashGuard(const std::string &failure, int status);
  ~CrashGuard();
  CrashGuard(const CrashGuard &) = delete;
  CrashGuard &operator=(const CrashGuard &) = delete;
};

} // namespace tools

#endif
