// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// The learner's data (the page store, the SCORM progress store with its
// journals, the log, copies and downloads) is readable by the learner only:
// folders 0700, files 0600, whatever the umask and the mode of the home
// folder say.
namespace PrivateFileModes {

// Sets the process's umask to 077: every file and folder this process and
// the processes it starts create from now on is closed to group and others,
// including the ones libraries create behind our back (SQLite's -wal and
// -shm journals, the web engine's profile). Call first thing in main.
void restrictNewFiles();

struct Repair
{
    int changed = 0;      // entries whose mode was narrowed
    QStringList problems; // entries that could not be examined or changed
};

// Closes `root` and everything below it to group and others: every entry
// keeps only its owner's bits (a folder of mode 0755 becomes 0700, a file
// of mode 0644 becomes 0600). Nothing is widened: a folder or file the
// learner made read-only stays read-only. Symbolic links are never followed, neither at
// `root` nor below it (a link is left as it is, and so is what it points
// to), and entries of another owner are left alone. A missing `root` is
// not a problem: there is nothing to repair yet.
Repair closeTree(const QString& root);

} // namespace PrivateFileModes
