#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

constexpr int LanguageCount = 15;

extern int LanguageIndex;
extern QStringList TranslationTables[LanguageCount];

int GetLanguage();
void SetLanguage(int index);
void LoadLanguageTables(const QString &dir);
void ReadTextTable(const QString &path, QStringList tables[LanguageCount]);
QString Tr(int row);
QString LanguageName(int index);
// The first language for a system locale (English for any language without its own column choice).
int LanguageForLocale(const QLocale &locale);
// How the current language writes numbers (decimal comma, digits), without group separators.
QLocale LanguageLocale();

// Who reads a text: a person in the window or the report, in the current language, or a script
// or a log, in fixed English (scripts match ERROR: lines word for word).
enum class Reader
{
    Person,
    Script,
};
// The row's text for a person; `english` (the row's English text) for a script, and for a person
// while no table is loaded.
QString TrFor(Reader reader, int row, const char *english);
