#ifndef FILEREPLACEMENT_H
#define FILEREPLACEMENT_H

#include "descriptors/fileDescriptor.h"
#include "outputs/replacementTarget.h"

#include <sys/types.h>

namespace outputs
{

// Replacing a file the way careful tools do: the new file is written
// completely beside the old one (never over it) and then takes the old
// one's place in one step (replacementSet.h), so that a reader, a crash or
// a kill sees either the whole old file or the whole new one, and the
// replaced file keeps its permission bits, its ACL and, where the process
// may change them (root, CAP_CHOWN), its owner and group.
//
// Typical use, for a file written through a descriptor:
//
//   ReplacementTarget target = inspectReplacementTarget(path, AcceptedTargets::RegularFiles);
//   FileDescriptor file = createUnnamedFile(target);
//   ... write through file.get() ...
//   ReplacementSet set;
//   set.addUnnamedFile(file.get(), target, path);
//   set.commit();
//
// where createUnnamedFile gives no descriptor, a NamedTemporaryFile
// (namedTemporaryFile.h) in the target's folder takes its place and is
// added with addNamedFile. Files that a library writes by name are written
// into a folder made beside the target (on the same file system) and added
// from there. Every function throws ReplacementError with the reason of a
// failure. The target must be a NewFile or a RegularFile: streams are
// written directly.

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
descriptors::FileDescriptor createUnnamedFile(const ReplacementTarget &target);

// Gives an unnamed file a name in a folder on its file system, through
// its link in /proc, or, where /proc is not mounted, linkat's own way,
// which needs CAP_DAC_READ_SEARCH. 0, or -1 with errno set.
int linkUnnamedFile(int file, int folder, const char *name);

} // namespace outputs

#endif
