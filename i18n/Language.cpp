#include "i18n/Language.h"

// Placeholder so the library links; the language tables replace it.
int LanguageIndex = 0;
QStringList TranslationTables[LanguageCount];

int GetLanguage() { return LanguageIndex; }
void SetLanguage(int index) { LanguageIndex = index; }
void LoadLanguageTables(const QString &) {}
void ReadTextTable(const QString &, QStringList *) {}
QString Tr(int) { return {}; }
QString LanguageName(int) { return {}; }
int LanguageForLocale(const QLocale &) { return 0; }
