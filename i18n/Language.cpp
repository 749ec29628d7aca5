/*
 * Keeps the program's texts as one list per language and looks them up by row number. A table line
 * is a row and its '~'-separated fields are the languages, in the order of the indexes 0 to 14.
 * LanguageIndex is shared state read at each lookup, so a change shows in the next text asked for,
 * not in texts already returned. Until tables are loaded Tr gives empty text, which TrFor replaces
 * with the caller's English.
 */
#include "i18n/Language.h"

#include <QFile>
#include <QTextStream>

int LanguageIndex = 0;
QStringList TranslationTables[LanguageCount];

int GetLanguage()
{
    return LanguageIndex;
}

void SetLanguage(int index)
{
    LanguageIndex = index;
}

void LoadLanguageTables(const QString &dir)
{
    ReadTextTable(dir + QStringLiteral("translation.csv"), TranslationTables);
}

// Rows are appended to what the lists already hold, so row numbers count from the first table read
// into them. A file that cannot be opened adds nothing.
void ReadTextTable(const QString &path, QStringList tables[LanguageCount])
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextStream stream(&file);
    // UTF-8 unless a byte-order mark names another encoding.
    stream.setCodec("UTF-8");
    stream.setAutoDetectUnicode(true);
    while (!stream.atEnd()) {
        const QStringList fields = stream.readLine().split(QLatin1Char('~'), Qt::KeepEmptyParts);
        // A short line fills only the first lists; the others' later rows move up.
        const int n = qMin(int(fields.size()), LanguageCount);
        for (int i = 0; i < n; ++i)
            tables[i].append(fields.at(i));
    }
}

QString Tr(int row)
{
    // LanguageIndex must lie in 0 to 14, as it indexes the array directly; a row outside the list
    // gives an empty text, which then falls back to column 0.
    QString text = TranslationTables[LanguageIndex].value(row);
    if (text.isEmpty() && LanguageIndex != 0)
        text = TranslationTables[0].value(row);
    return text;
}

QString LanguageName(int index)
{
    if (index < 0 || index >= LanguageCount)
        return {};
    return TranslationTables[index].value(0);
}

int LanguageForLocale(const QLocale &locale)
{
    // Columns 6 to 10 and 12 are not chosen here: a Polish system gets 0, and Chinese gets 11
    // whatever its script.
    switch (locale.language()) {
    case QLocale::French:
        return 1;
    case QLocale::German:
        return 2;
    case QLocale::Dutch:
        return 3;
    case QLocale::Spanish:
        return 4;
    case QLocale::Italian:
        return 5;
    case QLocale::Chinese:
        return 11;
    case QLocale::Korean:
        return 13;
    case QLocale::Japanese:
        return 14;
    default:
        return 0;
    }
}

QLocale LanguageLocale()
{
    static const QLocale::Language languages[LanguageCount] = {
        QLocale::English, QLocale::French,     QLocale::German,  QLocale::Dutch,  QLocale::Spanish,
        QLocale::Italian, QLocale::Portuguese, QLocale::Czech,   QLocale::Polish, QLocale::Russian,
        QLocale::Greek,   QLocale::Chinese,    QLocale::Chinese, QLocale::Korean, QLocale::Japanese};
    // An index out of range formats numbers as English.
    const int index = LanguageIndex >= 0 && LanguageIndex < LanguageCount ? LanguageIndex : 0;
    QLocale locale;
    if (index == 6)
        locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
    else if (index == 11)
        locale = QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    else if (index == 12)
        locale = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    else
        locale = QLocale(languages[index]);
    // Sizes and times are short; a separator in "1,024.0 GB" would read as a decimal point.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString TrFor(Reader reader, int row, const char *english)
{
    const QString text = reader == Reader::Person ? Tr(row) : QString();
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}
