#ifndef CONSOLECAPTURE_H
#define CONSOLECAPTURE_H

#include <ostream>
#include <sstream>
#include <string>

namespace python
{

// The library says what it does on standard output and why it refuses on
// standard error, as the tools print it. In Python the progress text is
// dropped and the refusals become the texts of exceptions and warnings:
// while a ConsoleCapture lives, what goes to std::cout and std::cerr is
// kept here instead, and both streams are as they were after it.
class ConsoleCapture
{
public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture &) = delete;
  ConsoleCapture &operator=(const ConsoleCapture &) = delete;

  // What went to standard output, and to standard error without the last
  // line's end.
  std::string output() const { return m_output.str(); }
  std::string errors() const;

private:
  std::ostringstream m_output;
  std::ostringstream m_errors;
  std::streambuf *m_outputBefore;
  std::streambuf *m_errorsBefore;
  // A quiet tool run silences standard output by its state: put back too.
  std::ios::iostate m_outputStateBefore;
};

} // namespace python

#endif
