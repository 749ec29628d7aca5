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

bool LoadBrandCfg(int appId);
bool SetBrand(int index, int appId);
QString ProgramDirectory();
QString MakerNotice();
