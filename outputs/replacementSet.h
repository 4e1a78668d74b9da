#ifndef REPLACEMENTSET_H
#define REPLACEMENTSET_H

#include "outputs/namedTemporaryFile.h"
#include "outputs/replacementTarget.h"

#include <memory>
#include <string>
#include <vector>

namespace outputs
{

// Complete new files put in the places of their targets all together or
// not at all: the outputs of one run, which a reader must find either all
// old or all new.
//
// Each new file takes its target's place by an exchange of the two names
// (renameat2 with RENAME_EXCHANGE), so that the old file is kept, under the
// name the new one had, until every file is in place; when one cannot be
// put in place, those before it are exchanged back and the old set stands
// as it was. The old files go with the folders that held the new ones.
// While the files are put in place, or back, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT wait (removalOnSignals.h), so a kill that can be caught finds
// the set old or new, never mixed. On a file system without exchange (NFS,
// for one) a file replaces its old one by a plain rename, which cannot be
// undone; nor is there anything to undo for a set of one file, which
// replaces its old file by a plain rename too.
//
// Each file gets its old file's mode, ACL and, where the process may give
// them (root), its owner and group before the first one is put in place.
// The targets, and every folder and descriptor handed in, must outlive the
// object.
class ReplacementSet
{
public:
  ReplacementSet();
  ~ReplacementSet();
  ReplacementSet(const ReplacementSet &) = delete;
  ReplacementSet &operator=(const ReplacementSet &) = delete;

  // A complete file without a name (O_TMPFILE), made in its target's
  // folder; `path` names the target in messages.
  void addUnnamedFile(int file, const ReplacementTarget &target, const std::string &path);
  // A complete file under `name` in `folder`, a folder on the target's
  // file system that is removed with everything in it once the set is in
  // place (it then holds the old file).
  void addNamedFile(int folder, const std::string &name, const ReplacementTarget &target,
                    const std::string &path);

  // An old file that goes with the set (inspected as a name to remove):
  // renamed into a hidden folder beside it once the new files are in
  // place, and back when the set cannot be put in place; a file already
  // gone is passed over.
  void addRemoval(const ReplacementTarget &target, const std::string &path);

  // Puts the files in place in the order they were added, then removes the
  // old files that go with the set. Throws ReplacementError, "cannot put
  // PATH in place: REASON" or "cannot remove PATH: REASON", when one step
  // cannot be made; the files before it are then back where they were.
  void commit();

  // Once commit succeeded: throws ReplacementError, "PATH no longer holds
  // the file written: another process replaced it", when a target's name
  // holds another file than the one put there (in a folder where others
  // may rename, a link of theirs), so that no run reports as written what
  // nobody will find.
  void checkStillInPlace() const;

private:
  struct Entry;
  enum class Placement
  {
    Exchanged, // the old file holds the new file's former name
    Moved,     // there was no old file
    Replaced,  // the old file is gone: no exchange on this file system
    Removed,   // an old file that goes with the set, held in a hidden folder
    Absent     // an old file to remove that was gone already
  };

  void nameUnnamedFiles();
  static void recordIdentity(Entry &entry);
  int holdingFolderFor(const ReplacementTarget &target);
  static Placement putInPlace(const Entry &entry, bool keepOldFile);
  Placement removeOldFile(Entry &entry, std::size_t index);
  static void putBack(const Entry &entry, Placement placement);

  std::vector<Entry> m_entries;
  std::vector<Entry> m_removals;
  // Where unnamed files get their names: one hidden folder in each of
  // their targets' folders (identified by m_holdingFolderOf), or, for a
  // set of one, a hidden name beside the target.
  std::vector<std::unique_ptr<NamedTemporaryFile>> m_holdingFolders;
  std::vector<std::pair<dev_t, ino_t>> m_holdingFolderOf;
  std::unique_ptr<NamedTemporaryFile> m_loneFileName;
};

} // namespace outputs

#endif
