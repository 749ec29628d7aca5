#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end a run the way a cancel does instead of killing it half-way.
// The handler only writes the signal's number into a socket pair; the event loop reads it and
// emits received(), so nothing but that write happens inside the handler. Elsewhere than on
// Unix this does nothing. One object at a time; its end restores the default handling.
class CStopSignals : public QObject
{
    Q_OBJECT

signals:
    // The first of the signals, by name ("SIGTERM"); later ones are not reported again.
    void received(const QString &name);

public:
    explicit CStopSignals(QObject *parent = nullptr);
    ~CStopSignals() override;
    CStopSignals(const CStopSignals &) = delete;
    CStopSignals &operator=(const CStopSignals &) = delete;

    // The name of the signal received so far; empty when none came.
    QString Received() const { return name; }

private:
    void Read();

    QSocketNotifier *notifier = nullptr;
    QString name;
};
