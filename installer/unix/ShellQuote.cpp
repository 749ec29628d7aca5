/*
 * Makes values literal for the shell and joins lines into a script; ShellWord leaves plain values
 * bare and hands the rest to ShellQuote.
 */
#include "installer/unix/ShellQuote.h"

QString ShellQuote(const QString &value)
{
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : value) {
        // For example, a$b becomes "a\$b"; spaces and line feeds need no backslash between the
        // quotes.
        if (c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString ShellWord(const QString &value)
{
    // Without quotes an empty value would vanish from the command as a word.
    if (value.isEmpty())
        return ShellQuote(value);
    for (const QChar c : value) {
        // Characters beyond ASCII have no meaning to the shell, which reads their bytes as letters.
        const bool plain = c.unicode() >= 0x80 || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("/._-+,:@%").contains(c);
        if (!plain)
            return ShellQuote(value);
    }
    return value;
}

QString ShellScriptText(QStringList lines)
{
    lines.prepend(QString());
    lines.prepend(QStringLiteral("#!/bin/sh"));
    // Unless a given line exits earlier, the script's status is 0 even when the last one fails.
    lines.append(QStringLiteral("exit 0"));
    return lines.join(QLatin1Char('\n'));
}
