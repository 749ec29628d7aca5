/*
 * Holds the application rows as constant data and lets callers walk them whole or through a
 * filter. A view stores just a filter pointer; its iterators run over the shared Rows array and
 * step past what the filter rejects, so begin(), end(), size() and indexing agree on the same rows
 * in the same order. Find() searches the keyed view and returns a pointer into Rows, which stays
 * valid for the whole run.
 */
#include "config/AppTable.h"

namespace {

// Mosaiq's files keep the upper-case spelling of its program ("MOSAIQ.exe"); Ardent2's
// documents keep the Ardent icon on macOS; only the first four open show files of their own,
// whose extensions do not follow the table's order.
const AppRow Rows[] = {
    {"Tandem",
     "Tandem",
     &SetupChoicesRecord::tandemName,
     &BrandSettingsRecord::tandemLabel,
     &VersionSet::tandemVersion,
     &AppBoxesRecord::tandemBox,
     "Tandem.zip",
     nullptr,
     {"Tandem.exe", nullptr, true, true, ".lm2", "tandem.lm2", "Tandem files"},
     {"OEM/%1/Tandem.ico", "Tandem", "/Tandem.sh", "/Tandem.ico", "/tandem.desktop"},
     {"OEM/%1/Tandem.icns", "/Tandem.app", "Tandem", "Tandem.icns", "Tandem.icns", "lm1 lm2", ""},
     {"T", "2.4.1"}},
    {"Ardent",
     "Ardent",
     &SetupChoicesRecord::ardentName,
     &BrandSettingsRecord::ardentLabel,
     &VersionSet::ardentVersion,
     &AppBoxesRecord::ardentBox,
     "Ardent.zip",
     nullptr,
     {"Ardent.exe", nullptr, true, true, ".lm3", "ardent.lm3", "Ardent files"},
     {"OEM/%1/Ardent.ico", "Ardent", "/Ardent.sh", "/Ardent.ico", "/ardent.desktop"},
     {"OEM/%1/Ardent.icns", "/Ardent.app", "Ardent", "Ardent.icns", "Ardent.icns", "lm3", ""},
     {"A", "3.2.0"}},
    {"Ardent2",
     "Ardent2",
     &SetupChoicesRecord::ardent2Name,
     &BrandSettingsRecord::ardent2Label,
     &VersionSet::ardent2Version,
     &AppBoxesRecord::ardent2Box,
     "Ardent2.zip",
     nullptr,
     {"Ardent2.exe", nullptr, true, true, ".lm5", "ardent2.lm5", "Ardent 2 files"},
     {"OEM/%1/Ardent2.ico", "Ardent2", "/Ardent2.sh", "/Ardent2.ico", "/ardent2.desktop"},
     {"OEM/%1/Ardent2.icns", "/Ardent2.app", "Ardent2", "Ardent2.icns", "Ardent.icns", "lm5", ""},
     {"A2", "1.5.3"}},
    {"Mosaiq",
     "Mosaiq",
     &SetupChoicesRecord::mosaiqName,
     &BrandSettingsRecord::mosaiqLabel,
     &VersionSet::mosaiqVersion,
     &AppBoxesRecord::mosaiqBox,
     "MOSAIQ.zip",
     nullptr,
     {"MOSAIQ.exe", nullptr, true, true, ".lm4", "mosaiq.lm4", "Mosaiq files"},
     {"OEM/%1/Mosaiq.ico", "MOSAIQ", "/Mosaiq.sh", "/Mosaiq.ico", "/mosaiq.desktop"},
     {"OEM/%1/Mosaiq.icns", "/MOSAIQ.app", "MOSAIQ", "Mosaiq.icns", "Mosaiq.icns", "lm4", ""},
     {"M", "4.0.2"}},
    // The key spells it "Aerolink", the files "AeroLink".
    {"Aerolink",
     "AeroLink",
     &SetupChoicesRecord::aerolinkName,
     &BrandSettingsRecord::aerolinkLabel,
     &VersionSet::aerolinkVersion,
     &AppBoxesRecord::aerolinkBox,
     "AeroLink.zip",
     nullptr,
     {"AeroLink.exe", nullptr, true, false, nullptr, nullptr, nullptr},
     {"OEM/%1/AeroLink.ico", "AeroLink", "/AeroLink.sh", "/AeroLink.ico", "/aerolink.desktop"},
     {"OEM/%1/AeroLink.icns", "/AeroLink.app", "AeroLink", "AeroLink.icns", "", "", "aerolink"},
     {"AL", "1.8.0"}},
    {"Vizor",
     "Vizor",
     &SetupChoicesRecord::vizorName,
     &BrandSettingsRecord::vizorLabel,
     &VersionSet::vizorVersion,
     &AppBoxesRecord::vizorBox,
     "Vizor.zip",
     "Vizor_Data.zip",
     {"Vizor.exe", "/Vizor_Data", false, false, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     {"V", "2.0.7"}},
    {"",
     "RigKit",
     &SetupChoicesRecord::rigkitName,
     &BrandSettingsRecord::rigkitLabel,
     nullptr,
     &AppBoxesRecord::rigkitBox,
     "RigKit.zip",
     nullptr,
     {"RigKit.exe", nullptr, false, false, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr}},
};

// One past the last row: the end shared by every view, compared against but never dereferenced. It
// follows the array's size, so a new row needs no change here.
const AppRow *const RowsEnd = Rows + sizeof(Rows) / sizeof(Rows[0]);

} // namespace

const CAppTable AppTable;
// A row without a key must hold an empty string, not null, because this test reads the first
// character.
const CAppTable KeyedApps([](const AppRow &app) { return *app.key != '\0'; });

CAppTable::const_iterator::const_iterator(const AppRow *row, Filter keep)
    : row(row)
    , keep(keep)
{
    // The first row may itself be rejected, so a new iterator moves to a kept row at once.
    Skip();
}

void CAppTable::const_iterator::Skip()
{
    // The end test has to come before the filter call, which would otherwise read past the array.
    // In KeyedApps, stepping on from Vizor lands on RigKit, the filter rejects its empty key, and
    // row moves to RowsEnd, which equals end().
    while (keep && row != RowsEnd && !keep(*row))
        ++row;
}

CAppTable::const_iterator &CAppTable::const_iterator::operator++()
{
    // Not to be called on end(): row would pass RowsEnd, the one address at which a walk stops.
    ++row;
    Skip();
    return *this;
}

CAppTable::const_iterator CAppTable::const_iterator::operator++(int)
{
    const const_iterator before = *this;
    ++*this;
    return before;
}

CAppTable::const_iterator CAppTable::begin() const
{
    return const_iterator(Rows, keep);
}

CAppTable::const_iterator CAppTable::end() const
{
    return const_iterator(RowsEnd, keep);
}

int CAppTable::size() const
{
    // Counted by walking, as no count is stored: 7 for AppTable, 6 for KeyedApps.
    return int(std::distance(begin(), end()));
}

const AppRow &CAppTable::operator[](int i) const
{
    // The assertion vanishes in builds that define QT_NO_DEBUG, so the caller has to keep i in
    // range.
    Q_ASSERT(i >= 0 && i < size());
    return *std::next(begin(), i);
}

const AppRow *CAppTable::Find(const QString &key)
{
    // Searching KeyedApps keeps an empty word from matching RigKit, whose version member is null
    // and which ReadVersionsFile() would apply untested. Case counts: "aerolink" does not find
    // "Aerolink".
    for (const AppRow &app : KeyedApps) {
        if (key == QLatin1String(app.key))
            return &app;
    }
    return nullptr;
}
