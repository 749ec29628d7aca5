/*
 * Streams text files line by line to a callback, and splits and checks what the lines contain.
 * ForEachConfigLine() decodes the file in blocks, joins lines that span them and drops those over
 * the limit; a callback can then take a line apart with SplitConfigEntry() and test a value with
 * IsPlainFileName(). Both of these share one test for control characters.
 */
#include "config/ConfigFile.h"

#include "config/ConfigLogging.h"

#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

#include <memory>

void ForEachConfigLine(const QString &path, const std::function<void(const QString &line)> &handle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // UTF-8 unless a byte-order mark names another encoding; the decoder drops the mark.
    QTextCodec *codec = QTextCodec::codecForUtfText(file.peek(4), QTextCodec::codecForName("UTF-8"));
    // The decoder keeps state between calls, so a character whose bytes fall across two blocks
    // still decodes whole.
    const std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());

    // The file is decoded a block at a time; of an overlong line only the fact is kept.
    QString line;
    bool overlong = false;
    auto endLine = [&]() {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Up to 4097 characters may have been gathered; without a closing CR to chop, such a line
        // is still one too long.
        if (overlong || line.size() > MaxConfigLineLength)
            qCDebug(lcConfig) << "Skipping an overlong line in" << path;
        else
            handle(line);
        line.clear();
        overlong = false;
    };
    while (true) {
        const QByteArray block = file.read(64 * 1024);
        if (block.isEmpty())
            break;
        const QString text = decoder->toUnicode(block);
        int start = 0;
        while (true) {
            const int lineFeed = text.indexOf(QLatin1Char('\n'), start);
            const int end = lineFeed < 0 ? text.size() : lineFeed;
            if (!overlong) {
                // One more than the limit leaves room for the CR of a CR LF ending.
                if (line.size() + (end - start) > MaxConfigLineLength + 1) {
                    // The flag makes later pieces of the same line be dropped until endLine()
                    // resets it.
                    overlong = true;
                    line.clear();
                } else {
                    line.append(text.midRef(start, end - start));
                }
            }
            if (lineFeed < 0)
                break;
            endLine();
            start = lineFeed + 1;
        }
    }
    // A last line without a line feed is still handled; a file ending in one gives no extra empty
    // line.
    if (!line.isEmpty() || overlong)
        endLine();
}

namespace {

bool HasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

} // namespace

bool SplitConfigEntry(const QString &line, QString &name, QString &value)
{
    const int equals = line.indexOf(QLatin1Char('='));
    // Covers both a missing "=" (-1) and an empty name (0). Further on, "a=b=c" gives "a" and
    // "b=c", and "a=" is an entry with an empty value.
    if (equals <= 0)
        return false;
    if (HasControlCharacter(line.midRef(equals + 1).toString())) {
        qCDebug(lcConfig) << "Ignoring a value with a control character for" << line.left(equals);
        return false;
    }
    name = line.left(equals);
    value = line.mid(equals + 1);
    return true;
}

bool IsPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || HasControlCharacter(name))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}
