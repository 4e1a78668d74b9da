/*
 * Answers yes or no by running readCheckedHeader and turning its FormatError into false.
 */
#include "fltfile/fltProbe.h"

#include "fltfile/fltHeader.h"

namespace fltfile
{

bool isFltFile(const std::string &fileName)
{
  try
  {
    fltfile::readCheckedHeader(fileName);
    return true;
  }
  catch (const fltfile::FormatError &)
  {
    return false;
  }
}

} // namespace fltfile
