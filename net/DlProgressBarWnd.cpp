/*
 * Shows one transfer's speed text and percentage, plus the whole job's line when a job is
 * attached. Callers set the public fields first; Refresh copies them into the widgets, feeds the
 * job and then lets events run.
 */
#include "net/DlProgressBarWnd.h"

#include "net/JobProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CDlProgressBarWnd::CDlProgressBarWnd(QWidget *parent)
    : QWidget(parent)
    , label(new QLabel(QStringLiteral("...")))
    , progressBar(new QProgressBar)
    , overallLabel(new QLabel)
{
    label->setAlignment(Qt::AlignCenter);
    progressBar->setRange(0, 100);
    overallLabel->setObjectName(QStringLiteral("overallLabel"));
    overallLabel->setAlignment(Qt::AlignCenter);
    // Its height is kept while it is empty, so the page does not jump when the job starts.
    overallLabel->setMinimumHeight(overallLabel->fontMetrics().height());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label, 1);
    layout->addWidget(progressBar, 0);
    layout->addWidget(overallLabel, 0);
}

void CDlProgressBarWnd::Refresh()
{
    label->setText(labelText);
    // An unknown total (-1) or zero shows 0 and avoids a division by zero; 512 of 2048 bytes gives
    // 25.
    progressBar->setValue(bytesTotal > 0 ? int(bytesReceived * 100 / bytesTotal) : 0);
    if (job) {
        job->Update(bytesReceived, labelText);
        overallLabel->setText(job->WindowLine());
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CDlProgressBarWnd::Clear()
{
    bytesReceived = 0;
    // Resetting the total too keeps the bar at 0 until a new one is known.
    bytesTotal = -1;
    labelText.clear();
    Refresh();
}
