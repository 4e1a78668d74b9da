// The program of one tool, whose run (toolMains.h) FLT_TOOL_MAIN names.
#include "tools/toolMains.h"

int main(int argc, char *argv[])
{
  return tools::FLT_TOOL_MAIN(argc, argv);
}
