/*
 * Builds the page with the message above the progress window, colours the bar for the brand and
 * ties the window to the installer.
 */
#include "ui/ProgressPage.h"

#include "config/BrandSettings.h"
#include "installer/core/SetupManager.h"
#include "net/DlProgressBarWnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CProgressPage::CProgressPage(CSetupManager *installer, QWidget *parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("progressPage"));

    progressWindow = new CDlProgressBarWnd(this);
    progressWindow->setObjectName(QStringLiteral("progressWindow"));
    progressWindow->progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 2px solid grey; border-radius: 5px; text-align: center; } ") +
        QStringLiteral("QProgressBar::chunk { background-color: %1; width: 20px; }")
            .arg(BrandSettings.barColor.name()));
    // The two are tied by plain pointers in both directions, downloader to window and window to
    // job progress.
    installer->downloader.progressWindow = progressWindow;
    progressWindow->job = &installer->jobProgress;

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setAlignment(Qt::AlignCenter);

    auto *progressLayout = new QVBoxLayout(this);
    progressLayout->setContentsMargins(10, 10, 10, 10);
    progressLayout->setSpacing(10);
    progressLayout->addWidget(messageLabel, 1);
    progressLayout->addWidget(progressWindow);
    // The wizard opens on its options; Setup::ShowProgressPage shows this page later.
    hide();
}
