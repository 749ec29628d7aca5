#pragma once

#include <QGroupBox>
#include <QPixmap>

class CSetupManager;
class QLabel;
class QLineEdit;
class QPushButton;

// The wizard's second page: the install folder as a parent folder and a folder name.
class CDirectoryPage : public QGroupBox
{
    Q_OBJECT

public slots:
    void Browse();

public:
    CDirectoryPage(CSetupManager *installer, const QPixmap &browseIcon);

    // Says why the folder cannot be the install folder; an empty text hides the hint.
    void ShowHint(const QString &text);
    void Retranslate();

    QLabel *directoryLabel = nullptr;
    QPushButton *browseButton = nullptr;
    QLineEdit *parentDirEdit = nullptr;
    QLineEdit *folderNameEdit = nullptr;
    QLabel *directoryHintLabel = nullptr;

private:
    CSetupManager *installer = nullptr;
};
