/*
 * Builds a small password dialog of fixed size and gives back the text typed into it. The
 * constructor sets the colours and lays out the prompt, the field and the button; Ok only closes
 * the dialog. The text stays in the field, so Password() works for as long as the dialog object
 * lives.
 */
#include "ui/PwdDlg.h"

#include "i18n/Language.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

CPwdDlg::CPwdDlg(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("passwordDialog"));

    // Replaces the brand palette application-wide, the wizard included.
    QPalette palette(QColor(50, 50, 50));
    // Each colour group is set so that inactive and disabled widgets keep the same white text.
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = QPalette::ColorGroup(g);
        palette.setColor(group, QPalette::Base, QColor(75, 75, 75));
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
        palette.setColor(group, QPalette::WindowText, Qt::white);
    }
    QApplication::setPalette(palette);

    auto *prompt = new QLabel(Tr(735) + QStringLiteral(" :"));
    prompt->setObjectName(QStringLiteral("promptLabel"));
    prompt->setAlignment(Qt::AlignCenter);
    // Longer translations wrap instead of being cut at the dialog's width.
    prompt->setWordWrap(true);

    passwordEdit = new QLineEdit;
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setAlignment(Qt::AlignCenter);

    auto *okButton = new QPushButton(Tr(259));
    okButton->setObjectName(QStringLiteral("okButton"));
    connect(okButton, &QPushButton::released, this, &CPwdDlg::Ok);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(prompt, 1);
    layout->addWidget(passwordEdit);
    layout->addLayout(buttonRow);

    // 400 by 120, taller only when a wrapped prompt needs the room.
    const int width = 400;
    // Measured once the layout is complete: a needed height of 90 gives 120, and 150 gives 150.
    setFixedSize(width, qMax(120, layout->totalHeightForWidth(width)));

    passwordEdit->setFocus();
}

// close() ends exec() as rejected, so its result cannot tell this button from Escape.
void CPwdDlg::Ok()
{
    close();
}

QString CPwdDlg::Password() const
{
    return passwordEdit->text();
}
