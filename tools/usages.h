#ifndef USAGES_H
#define USAGES_H

#include "commandLine.h"

// The declarations of the two tools, apart from their work, so that a
// program that documents their options links them alone.
ToolOptions exportUsage();
ToolOptions importUsage();

#endif
