#pragma once

#include <QString>

#include <cstdint>

// A run's own folders (its temporary folder, the earlier install it set aside, an extraction's
// unfinished files) must not stay for ever when the run is killed, and must never be taken
// while their run lives. Each such folder holds a mark file that tells whose run it is, for as
// long as that run lives, however it ends. A folder without a mark is left alone: it is not
// ours, or its run has only just made it.
//
// On Unix the mark holds the run's process and its start time, written by the folder's owner
// (a root step writes it for a user's run into root's folder, before the folder opens to
// anyone): the run lives exactly while that process does, which no other user can fake or
// hide, whatever descriptors or locks they hold. A mark without that record (an older run's)
// is told by a lock its run held, as on Windows, where the mark is a file its run keeps open.
class CRunMark
{
public:
    enum class Owner
    {
        Live,     // its run is still going (or someone holds its mark)
        Gone,     // its run has ended: the folder may be cleared away
        Unmarked, // no mark, a mark that is not a plain file, or no folder of that name
    };

    CRunMark() = default;
    ~CRunMark();
    CRunMark(const CRunMark &) = delete;
    CRunMark &operator=(const CRunMark &) = delete;

    // Makes the mark in `folder` (or opens the one a step with other rights made there) and
    // locks it; false when that fails or another run holds it. Never follows a link.
    bool Hold(const QString &folder);
    void Release();
    bool Held() const { return handle != -1; }

    // Whose the folder is, as far as marks tell. Nothing is kept locked by asking.
    static Owner Of(const QString &folder);
    // The mark's name inside its folder.
    static QString FileName();
    // What the mark of a folder of this process's run holds (Unix; empty on Windows), for a
    // step with other rights that makes the folder and its mark for this run.
    static QByteArray OwnRecord();

private:
    std::intptr_t handle = -1;
    // The mark could be written: Release leaves a record that names no run.
    bool writable = false;
};
