#pragma once

#include <QString>

#include <cstdint>

// A run's own folders (its temporary folder, the earlier install it set aside, an extraction's
// unfinished files) must not stay for ever when the run is killed, and must never be taken
// while their run lives. Each such folder holds a mark file that its run keeps locked for as
// long as it lives; the system drops the lock when the run ends, however it ends. A later run
// tells a gone run's folder by a mark it can lock itself. A folder without a mark is left
// alone: it is not ours, or its run has only just made it.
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

private:
    std::intptr_t handle = -1;
};
