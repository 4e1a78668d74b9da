#ifndef USAGES_H
#define USAGES_H

#include "tools/commandLine.h"

namespace tools
{

// The declarations of the two tools, apart from their work, so that a
// program that documents their options links them alone.
ToolOptions exportUsage();
ToolOptions importUsage();

} // namespace tools

#endif
