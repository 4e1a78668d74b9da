#ifndef TOOLMAINS_H
#define TOOLMAINS_H

namespace tools
{

// Each tool's whole run as its program runs it: the command line parsed
// from its declaration, its work done in the command frame (command.h),
// the exit status returned. The programs' main() is one of them
// (programMain.cxx); the Python module runs them in its own process.
int volumeExportMain(int argc, char *argv[]);
int volumeImportMain(int argc, char *argv[]);

} // namespace tools

#endif
