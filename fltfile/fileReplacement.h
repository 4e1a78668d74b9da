#ifndef FILEREPLACEMENT_H
#define FILEREPLACEMENT_H

#include "fileDescriptor.h"
#include "replacementTarget.h"

#include <string>
#include <sys/types.h>

// Replacing a file the way careful tools do: the new file is written
// completely beside the old one (never over it) and then renamed over it
// in one step, so that a reader, a crash or a kill sees either the whole
// old file or the whole new one, and the replaced file keeps its
// permission bits and, where the process may change them (root,
// CAP_CHOWN), its owner and group.
//
// Typical use, for a file written through a descriptor:
//
//   ReplacementTarget target = inspectReplacementTarget(path, AcceptedTargets::RegularFiles);
//   FileDescriptor file = createUnnamedFile(target);
//   ... write through file.get() ...
//   installUnnamedFile(file.get(), target);
//
// where createUnnamedFile gives no descriptor, a NamedTemporaryFile
// (namedTemporaryFile.h) in target.folder takes its place and is
// installed with installNamedFile. Files that a library writes by name
// are written into a folder made beside the target (on the same file
// system) and installed from there with installNamedFile once complete.
// Every function throws ReplacementError with the reason of a failure.
// The target must be a NewFile or a RegularFile: streams are written
// directly.

// The mode to create the new file with: 0666, less the umask as the
// kernel applies it, for a new name, the permissions of a plain create;
// 0600 for a replacement, which gets the old file's own bits only once
// complete, so that nobody else reads it meanwhile.
mode_t creationModeFor(const ReplacementTarget &target);

// A new file in the target's folder that has no name (O_TMPFILE), so that
// nothing of it is left when the process dies, however it dies. A closed
// descriptor where the folder's file system has no unnamed files; a
// ReplacementError for every other failure (a folder the user may not
// write, no free inodes, a read-only file system).
FileDescriptor createUnnamedFile(const ReplacementTarget &target);

// Installs a complete unnamed file: gives it the old file's attributes,
// links it into the target's folder under a temporary name (removed
// again on failure and on SIGINT, SIGTERM, SIGHUP) and renames that over
// the target's name. Linux has no call that puts an unnamed file in the
// place of an existing name, so only a SIGKILL between those two calls
// can leave the named file behind.
void installUnnamedFile(int file, const ReplacementTarget &target);

// Installs a complete file that has a name in a folder on the target's
// file system (the target's folder, or a folder made beside it): gives it
// the old file's attributes and renames it over the target's name.
void installNamedFile(int folder, const std::string &name, const ReplacementTarget &target);

#endif
