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
