#pragma once

#include <QString>

// One package of an install's plan and what became of it in this run.
struct PackageRecord
{
    enum class Outcome
    {
        Planned,  // not fetched yet
        Obtained, // its copy arrived (downloaded, or taken from the working directory)
        Placed,   // extracted into the install folder, or copied there when not an archive
        Missing,  // it did not arrive, or could not be placed completely
    };

    QString url;
    // The application the package belongs to (an AppKey such as "Tandem"); empty when shared.
    QString appKey;
    Outcome outcome = Outcome::Planned;
    // Why a missing package is missing, in English.
    QString why;

    // The file name (with extension) it is fetched, placed and reported under.
    QString Name() const;
    bool Placed() const { return outcome == Outcome::Placed; }
    bool Missing() const { return outcome == Outcome::Missing; }
};
