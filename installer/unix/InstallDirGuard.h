#pragma once

#include "i18n/Language.h"

#include <QString>

#include <sys/types.h>

// Whether root may work in an install folder without another local user steering it
// elsewhere. The scripts name paths inside the folder; a link on the way to it that a stranger
// made, or a folder on the way that others may rename entries in (writable by all, or by a
// group with other users in it, without the sticky bit), would let that user point root's
// removals, extraction and permission changes at other files.
class CInstallDirGuard
{
public:
    // Empty when every existing part of `dir` (an absolute path) is safe: links and folders
    // owned by root or by `user`, and no folder on the way open to other users.
    // Otherwise a short reason, naming the part.
    static QString Problem(const QString &dir, uid_t user);
    // What the run says when it stops for that reason: for a person in the current language.
    static QString Text(const QString &dir, const QString &problem, Reader reader = Reader::Person);

private:
    static QString Problem(const QString &dir, uid_t user, int depth);
};
