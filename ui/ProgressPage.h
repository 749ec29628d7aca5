#pragma once

#include <QGroupBox>

class CDlProgressBarWnd;
class CSetupManager;
class QLabel;

// The wizard's last page: the installer's messages above the download progress, which the
// installer's downloader and job report to.
class CProgressPage : public QGroupBox
{
    Q_OBJECT

public:
    CProgressPage(CSetupManager *installer, QWidget *parent);

    QLabel *messageLabel = nullptr;
    CDlProgressBarWnd *progressWindow = nullptr;
};
