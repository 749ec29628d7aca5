#pragma once

#include <QString>
#include <QWidget>

class CJobProgress;
class QLabel;
class QProgressBar;

// One line of text (the transfer speed) above a percentage bar, and below them the whole
// job's line when a job is attached. The download manager writes the fields directly and
// calls Refresh().
class CDlProgressBarWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CDlProgressBarWnd(QWidget *parent = nullptr);

    // Shows the fields and then processes pending events, so the window is painted while
    // the caller keeps the GUI thread busy; any slot may run in there.
    void Refresh();
    // Empty text, bar at 0.
    void Clear();

    qint64 bytesReceived = 0;
    qint64 bytesTotal = -1;
    QString labelText;
    QLabel *label = nullptr;
    QProgressBar *progressBar = nullptr;
    // The whole job (package n of N, bytes against the total, time left); empty without a job.
    QLabel *overallLabel = nullptr;
    // Not owned; fed with the current transfer at every Refresh.
    CJobProgress *job = nullptr;
};
