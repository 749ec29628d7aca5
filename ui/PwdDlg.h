#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Asks for the administrator password the Unix installers hand to sudo. It neither checks nor
// keeps the password: the caller runs it modally, then reads Password() however it was closed.
//
//   CPwdDlg dialog(parentWidget);
//   dialog.exec();
//   const QString password = dialog.Password();
//
// Tests drive a running dialog through its children "passwordEdit" and "okButton".
class CPwdDlg : public QDialog
{
    Q_OBJECT

public slots:
    void Ok();

public:
    explicit CPwdDlg(QWidget *parent = nullptr);

    // The text typed so far.
    QString Password() const;

    QLineEdit *passwordEdit = nullptr;
};
