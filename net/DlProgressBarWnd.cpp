#include "net/DlProgressBarWnd.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CDlProgressBarWnd::CDlProgressBarWnd(QWidget *parent)
    : QWidget(parent)
    , label(new QLabel(QStringLiteral("...")))
    , progressBar(new QProgressBar)
{
    label->setAlignment(Qt::AlignCenter);
    progressBar->setRange(0, 100);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label, 1);
    layout->addWidget(progressBar, 0);
}

void CDlProgressBarWnd::Refresh()
{
    label->setText(labelText);
    progressBar->setValue(bytesTotal > 0 ? int(bytesReceived * 100 / bytesTotal) : 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CDlProgressBarWnd::Clear()
{
    bytesReceived = 0;
    bytesTotal = -1;
    labelText.clear();
    Refresh();
}
