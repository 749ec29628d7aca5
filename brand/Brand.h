#pragma once

#include <QString>
#include <QtGlobal>

// One row of the brand table: the edition's search word and the phrase its brand file must carry.
struct BrandRow
{
    const char *key;
    const char *passPhrase; // UTF-8, may be empty
};

constexpr int BrandCount = 26;
extern const BrandRow BrandTable[BrandCount];

// Resolved once at start-up, before the setup configuration exists.
extern quint8 BrandIndex;
extern QString SetupExeName;
// Derived by the installer's constructor from BrandIndex.
extern QString BrandKey;
extern QString BrandName;
extern QString BrandCfgFile;

// Looks for a brand file beside the program; true when one selected (and recorded) a brand.
bool LoadBrandCfg(int appId);
// The same search in `dir` (ending with '/'), so it can be exercised away from the program.
bool LoadBrandCfgFrom(const QString &dir, int appId);
bool SetBrand(int index, int appId);
// The first row whose key occurs in the program's path (case-sensitive), or -1.
int BrandRowForPath(const QString &programPath);
// Sets BrandKey, BrandName and BrandCfgFile from BrandIndex.
void DeriveBrandStrings();
QString ProgramDirectory();
// Where ProgramDirectory() asks for the running program's full path: the platform's own call,
// handed in at start-up (on Windows the module's wide file name); Qt's path without one. A new
// source forgets the directory found so far.
using ProgramPathSource = QString (*)();
void SetProgramPathSource(ProgramPathSource source);
QString MakerNotice();
