#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class CPwdDlg;

// Answers every password dialog that opens while it lives: types the next text into the
// field and leaves the dialog with Escape or with its Ok button, as a user would.
class PasswordDialogAnswerer : public QObject
{
public:
    PasswordDialogAnswerer(const QStringList &texts, bool escape);

    int dialogsSeen = 0;

private:
    void Poll();

    QStringList texts;
    bool escape;
    QTimer timer;
    QPointer<CPwdDlg> last;
};
