#include "support/PasswordDialogAnswerer.h"

#include "ui/PwdDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

PasswordDialogAnswerer::PasswordDialogAnswerer(const QStringList &texts, bool escape)
    : texts(texts)
    , escape(escape)
{
    connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
    timer.start(20);
}

void PasswordDialogAnswerer::Poll()
{
    auto *dialog = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
    if (!dialog || dialog == last)
        return;
    last = dialog;
    const QString text = texts.value(dialogsSeen);
    ++dialogsSeen;
    QTest::keyClicks(dialog->passwordEdit, text);
    if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->Ok();
}
