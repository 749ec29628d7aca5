/*
 * While it lives, a timer looks every 20 ms for an open password dialog, types the next text into
 * it and closes it. The installer's prompt pointer is lent for the same span.
 */
#include "support/PasswordDialogAnswerer.h"

#include "installer/core/SetupManager.h"
#include "ui/PwdDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

PasswordDialogAnswerer::PasswordDialogAnswerer(const QStringList &texts, bool escape, CSetupManager *installer)
    : texts(texts)
    , escape(escape)
    , installer(installer)
{
    if (installer)
        installer->passwordPrompt = &prompt;
    connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
    timer.start(20);
}

PasswordDialogAnswerer::~PasswordDialogAnswerer()
{
    // Cleared only while it still points at this object's prompt, so one set later by others
    // stays.
    if (installer && installer->passwordPrompt == &prompt)
        installer->passwordPrompt = nullptr;
}

void PasswordDialogAnswerer::Poll()
{
    auto *dialog = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
    // A dialog still open at the next tick is not answered twice.
    if (!dialog || dialog == last)
        return;
    last = dialog;
    // Past the end of the list value() gives an empty text.
    const QString text = texts.value(dialogsSeen);
    ++dialogsSeen;
    QTest::keyClicks(dialog->passwordEdit, text);
    if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->Ok();
}
