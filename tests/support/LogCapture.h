#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Collects the messages of one logging category and type, word for word, from its making
// until its end, for a test to compare. What a capture takes stays out of Qt Test's output;
// the other messages go on to Qt Test, or to standard error while a StdoutCapture holds
// standard output, where Qt Test would write them.
//
// Make captures in initTestCase or later: Qt Test puts its own message handler in place when
// the run starts, and the captures' handler must come in front of it.
class LogCapture
{
public:
    LogCapture(const char *category, QtMsgType type);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList Lines() const;
    void Clear();

    // While held, messages no capture takes go to standard error (StdoutCapture holds it).
    static void HoldStdout(bool held);

private:
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static void InstallHandler();

    QByteArray category;
    QtMsgType type;
    QStringList lines;
};
