/*
 * Page for choosing the installation directory, split into a parent path and a folder name that
 * are edited separately. Both start with the installer's values; Browse replaces only the parent,
 * while the name is typed. The result stays in the two edits, as nothing here writes it back to
 * the installer. A hint below them is shown through ShowHint and disappears as soon as either text
 * changes.
 */
#include "ui/DirectoryPage.h"

#include "i18n/Language.h"
#include "installer/core/SetupManager.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CDirectoryPage::CDirectoryPage(CSetupManager *installer, const QPixmap &browseIcon)
    : installer(installer)
{
    setObjectName(QStringLiteral("directoryPage"));

    directoryLabel = new QLabel(Tr(732) + tr(" :"));
    directoryLabel->setObjectName(QStringLiteral("directoryLabel"));

    browseButton = new QPushButton;
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setIcon(QIcon(browseIcon));
    browseButton->setFlat(true);
    browseButton->setFixedSize(32, 32);
    browseButton->setIconSize(QSize(32, 32));
    // Connected to pressed, so the dialog opens when the button goes down, not on release.
    connect(browseButton, &QPushButton::pressed, this, &CDirectoryPage::Browse);

    parentDirEdit = new QLineEdit(installer->InstallDirParent());
    parentDirEdit->setObjectName(QStringLiteral("parentDirEdit"));
    parentDirEdit->setFixedHeight(32);
    // Typing is off, so on this page the path changes only through Browse, which delivers it with
    // "/" separators and a trailing slash.
    parentDirEdit->setEnabled(false);

    folderNameEdit = new QLineEdit(installer->InstallDirName());
    folderNameEdit->setObjectName(QStringLiteral("folderNameEdit"));
    folderNameEdit->setFixedSize(200, 32);

    directoryHintLabel = new QLabel;
    directoryHintLabel->setObjectName(QStringLiteral("directoryHintLabel"));
    directoryHintLabel->setWordWrap(true);
    directoryHintLabel->hide();
    // textChanged also fires for setText, so a newly browsed folder clears the hint just as typing
    // does. Setting an identical text emits nothing and leaves the hint up.
    for (QLineEdit *edit : {parentDirEdit, folderNameEdit})
        connect(edit, &QLineEdit::textChanged, directoryHintLabel, &QLabel::hide);

    auto *directoryRow = new QHBoxLayout;
    directoryRow->setContentsMargins(0, 0, 0, 0);
    directoryRow->setSpacing(10);
    directoryRow->addWidget(browseButton);
    directoryRow->addWidget(parentDirEdit, 1);
    directoryRow->addWidget(folderNameEdit);
    // Installing the layout on the page makes the page the parent of the widgets created above,
    // which then are deleted with it.
    auto *directoryLayout = new QVBoxLayout(this);
    directoryLayout->setContentsMargins(10, 10, 10, 10);
    directoryLayout->setSpacing(10);
    directoryLayout->addWidget(directoryLabel);
    directoryLayout->addLayout(directoryRow);
    directoryLayout->addWidget(directoryHintLabel);
    directoryLayout->addStretch();
    hide();
}

// An empty text hides the label, so it takes up no room in the layout.
void CDirectoryPage::ShowHint(const QString &text)
{
    directoryHintLabel->setText(text);
    directoryHintLabel->setVisible(!text.isEmpty());
}

// Only the label text is looked up again; a hint already on display keeps the language it was set
// in.
void CDirectoryPage::Retranslate()
{
    directoryLabel->setText(Tr(732) + tr(" :"));
}

void CDirectoryPage::Browse()
{
    QString dir = QFileDialog::getExistingDirectory(window(), QStringLiteral("Select installation directory"),
                                                    installer->InstallDirParent(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, and the previous parent stays.
    if (dir.isEmpty())
        return;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Choosing the install folder itself keeps its parent; only a whole last component counts,
    // so "/opt/MyLumivane/" is not cut to "/opt/My" for the folder "Lumivane".
    const QString folder = folderNameEdit->text();
    const QString ending = folder + QLatin1Char('/');
    if (!folder.isEmpty() && dir.endsWith(ending)) {
        // For "/opt/Lumivane/" and the folder "Lumivane" the cut is 14 - 9 = 5; the character
        // before it is "/", so "/opt/" remains. The test for cut > 0 keeps the index valid when
        // the path is nothing but the folder name.
        const int cut = dir.size() - ending.size();
        if (cut > 0 && dir.at(cut - 1) == QLatin1Char('/'))
            dir.truncate(cut);
    }
    parentDirEdit->setText(dir);
}
