#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The translators' form of the language table: UTF-8 text, a "rows = N" line, then one
// block per row ("[row]" followed by "code = text" lines). Every row of the result has
// one field per language, in column order.
namespace TranslationSource {

// Column order of the table.
const QStringList &LanguageCodes();

// Parses the source. On failure returns false and names the line in *error.
bool Parse(const QByteArray &utf8, QVector<QStringList> &rows, QString *error);

// The table file: UTF-16 little-endian with byte-order mark, fields joined by '~', CR LF after every row.
QByteArray BuildTable(const QVector<QStringList> &rows);

} // namespace TranslationSource
