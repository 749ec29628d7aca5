#pragma once

#include <QString>
#include <QStringList>

// How the queue puts what a run obtained in place: only the run's own copy of a package is
// used, under the package's own name, and whatever stands in the way is replaced, never taken.

// The package's copy in the working directory when the run may take it: a plain file of this
// user's (or root's). Empty otherwise, also for a link or another user's file, since a shared
// working folder may hold what someone else put there and root would extract it.
QString LocalPackageCopy(const QString &url);

// The run's own copy of an obtained package: tempDir/name. A download already lies in tempDir
// (renamed to the package's name when the downloader had to number it); a file from the
// working directory is copied there. Whatever lay at that name before is replaced. Empty when
// the copy cannot be made.
QString StagePackage(const QString &obtainedPath, bool downloaded, const QString &tempDir, const QString &name);

// Copies `from` to `to`, replacing a file or link at `to` (a link goes, what it names stays
// untouched). The copy is written under a fresh name and then renamed into place.
bool ReplaceFile(const QString &from, const QString &to);

// What an earlier run, a killed one or another user may have left in `dir` under the names of
// the packages `names`: the archives themselves and numbered or partial copies of any
// package ("Firmwares.1.ini", "Tandem.zip.part"). Real directories are never listed.
QStringList PackageLeftovers(const QString &dir, const QStringList &names);
