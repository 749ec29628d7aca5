/*
 * Converts the translators' text into rows of fields and those rows into the bytes of the table
 * file. Parse walks the lines once, with the row count and the current row as its state: the count
 * has to come first, then a row header selects the row that the following "code = text" lines
 * fill. LanguageCodes fixes the column of each code, so its order decides the layout that
 * BuildTable writes. BuildTable checks nothing itself and relies on Parse having refused texts
 * that contain the separator.
 */
#include "tools/translation-table/TranslationSource.h"

#include <QTextCodec>

namespace TranslationSource {

const QStringList &LanguageCodes()
{
    // A code's index here is its column in the table, so moving or inserting an entry shifts the
    // fields of every row.
    static const QStringList codes = {
        QStringLiteral("en"),      QStringLiteral("fr"), QStringLiteral("de"),    QStringLiteral("nl"),
        QStringLiteral("es"),      QStringLiteral("it"), QStringLiteral("pt-BR"), QStringLiteral("cs"),
        QStringLiteral("pl"),      QStringLiteral("ru"), QStringLiteral("el"),    QStringLiteral("zh-Hans"),
        QStringLiteral("zh-Hant"), QStringLiteral("ko"), QStringLiteral("ja"),
    };
    return codes;
}

namespace {

// The result is false in every case, so a caller can report and leave in one return statement. A
// null error pointer just drops the message.
bool Fail(QString *error, int lineNumber, const QString &what)
{
    if (error)
        *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(what);
    return false;
}

// Quotes keep the spaces at either end of a text; without them the spaces are dropped.
QString Unquote(const QString &raw)
{
    // Trimming comes first, so blanks around the quotes do not count: the source text  " Next "
    // yields Next with one space on each side. Only the outer pair is removed, and a lone quote
    // mark is kept as text.
    const QString text = raw.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

} // namespace

// Stops at the first error; rows may then hold what was parsed up to that point, so use it only
// after a true result.
bool Parse(const QByteArray &utf8, QVector<QStringList> &rows, QString *error)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(utf8.constData(), utf8.size(), &state);
    // Decoding covers the whole file at once, so no single line can be named and 0 is reported.
    if (state.invalidChars > 0)
        return Fail(error, 0, QStringLiteral("the file is not valid UTF-8"));

    const QStringList &codes = LanguageCodes();
    const QStringList lines = text.split(QLatin1Char('\n'));
    // -1 means not seen yet, for the row count as well as for the current row.
    int rowCount = -1;
    int current = -1;
    QVector<bool> seen;
    rows.clear();

    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QString line = lines.at(i);
        // The split is at LF only, so files with CR LF endings still carry a CR here.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;

        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            if (rowCount < 0)
                return Fail(error, lineNumber, QStringLiteral("a row before the \"rows = N\" line"));
            bool ok = false;
            const int row = trimmed.mid(1, trimmed.size() - 2).trimmed().toInt(&ok);
            if (!ok || row < 0 || row >= rowCount)
                return Fail(error, lineNumber, QStringLiteral("row number outside 0 to %1").arg(rowCount - 1));
            // Row blocks may come in any order, but each number only once. A number that never
            // appears is no error and leaves a row of empty fields.
            if (seen.at(row))
                return Fail(error, lineNumber, QStringLiteral("row %1 appears twice").arg(row));
            seen[row] = true;
            current = row;
            continue;
        }

        // The first "=" separates code and text, so "en = a=b" keeps "a=b" as its text. An index
        // of 0 would mean an empty code.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return Fail(error, lineNumber, QStringLiteral("expected \"[row]\" or \"code = text\""));
        const QString name = line.left(equals).trimmed();
        const QString value = Unquote(line.mid(equals + 1));

        if (current < 0) {
            if (name != QLatin1String("rows") || rowCount >= 0)
                return Fail(error, lineNumber, QStringLiteral("only \"rows = N\" may come before the first row"));
            bool ok = false;
            rowCount = value.toInt(&ok);
            if (!ok || rowCount <= 0)
                return Fail(error, lineNumber, QStringLiteral("the row count is not a positive number"));
            rows.fill(QStringList(), rowCount);
            // Every row gets its full 15 empty fields up front, so a language left out still takes
            // up its column and the assignment by index below is always in range.
            for (QStringList &fields : rows) {
                for (int c = 0; c < codes.size(); ++c)
                    fields.append(QString());
            }
            seen.fill(false, rowCount);
            continue;
        }

        const int column = codes.indexOf(name);
        if (column < 0)
            return Fail(error, lineNumber, QStringLiteral("unknown language code \"%1\"").arg(name));
        // BuildTable joins the fields with "~" without escaping, so one inside a text would shift
        // all later columns of the row.
        if (value.contains(QLatin1Char('~')))
            return Fail(error, lineNumber, QStringLiteral("a text cannot contain \"~\""));
        if (!rows[current][column].isEmpty())
            return Fail(error, lineNumber,
                        QStringLiteral("language \"%1\" appears twice in row %2").arg(name).arg(current));
        rows[current][column] = value;
    }

    if (rowCount < 0)
        return Fail(error, lines.size(), QStringLiteral("no \"rows = N\" line"));
    return true;
}

QByteArray BuildTable(const QVector<QStringList> &rows)
{
    QString text;
    for (const QStringList &fields : rows)
        text += fields.join(QLatin1Char('~')) + QStringLiteral("\r\n");
    // The length is given explicitly because these bytes are raw data rather than text.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : qAsConst(text)) {
        // Low byte first, whatever the byte order of the machine: U+00E9 is written as E9 00.
        // Characters beyond U+FFFF are already two units in a QString and go out as such.
        const ushort unit = c.unicode();
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes;
}

} // namespace TranslationSource
