/*
 * Swaps the buffers of std::cout and std::cerr for an object's lifetime, so nested captures must
 * end innermost first.
 */
#include "python/consoleCapture.h"

#include <iostream>

namespace python
{

ConsoleCapture::ConsoleCapture()
    : m_outputBefore(std::cout.rdbuf(m_output.rdbuf())), m_errorsBefore(std::cerr.rdbuf(m_errors.rdbuf())),
      m_outputStateBefore(std::cout.rdstate())
{
}

ConsoleCapture::~ConsoleCapture()
{
  // Done before the members are destroyed, since std::cout still points into m_output.
  std::cout.rdbuf(m_outputBefore);
  std::cerr.rdbuf(m_errorsBefore);
  std::cout.clear(m_outputStateBefore);
}

std::string ConsoleCapture::errors() const
{
  std::string text = m_errors.str();
  // Strips every trailing line end: "a\n\n" gives "a", while inner ones stay.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

} // namespace python
