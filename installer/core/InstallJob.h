#pragma once

#include "installer/core/JobSize.h"
#include "installer/core/SpaceCheck.h"

#include <QObject>
#include <QString>

class CSetupManager;

// What comes before an install changes anything: the planned packages are measured on their
// servers, and their total is held against the free space of the temporary folder and of
// the install folder. Only when it fits does the installer's Install run, with the lengths
// handed to its job progress. Not enough space: a wizard hears refused(); an unattended run
// writes an ERROR line on standard error and ends as a failed install.
class CInstallJob : public QObject
{
    Q_OBJECT

signals:
    // Nothing was changed; the text says which folder lacks how much.
    void refused(const QString &text);

public:
    explicit CInstallJob(CSetupManager *installer, QObject *parent = nullptr);

    void Start(bool unattended);
    bool Measuring() const { return sizes.Running(); }
    // The needs of the measured plan: the downloads in the temporary folder, and every
    // package in the install folder (an archive's packed length stands for what it unpacks to).
    QList<CSpaceCheck::Need> Needs() const;

    CJobSize sizes;
    // Tests replace the file systems' answers.
    CSpaceCheck::VolumeOf volumeOf = CSpaceCheck::StorageVolume;

private:
    void OnMeasured();
    void OnCanceled();

    CSetupManager *installer = nullptr;
    bool unattended = false;
};
