/*
 * Checks CPwdDlg through its widgets, found by object name or by its passwordEdit member. The
 * modal test queues its key strokes and clicks before exec(), then reads Password() from the
 * closed dialog. The language, the application font and the application palette are process-wide:
 * cleanup() restores only the language, so a test that depends on the font or palette sets it
 * before building the dialog.
 */
#include "i18n/Language.h"
#include "ui/PwdDlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The password dialog as the Unix installer uses it: built, run modally, read, destroyed.
class TestPwdDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void closingReturnsTypedText_data();
    void closingReturnsTypedText();
    void inputIsMaskedAndFocused();
    void installsDarkPaletteForTheWholeApplication();
    void windowHasNoTitleBarAndStaysOnTop();
    void promptFitsInEveryLanguage_data();
    void promptFitsInEveryLanguage();
};

void TestPwdDlg::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    // A text that is still empty means the tables did not load, and the prompt comparisons would
    // have nothing to go by.
    QVERIFY(!Tr(735).isEmpty());
}

void TestPwdDlg::cleanup()
{
    // Runs after each data row as well, so a row that chose French or Chinese does not pass its
    // language on to the next dialog.
    SetLanguage(0);
}

void TestPwdDlg::closingReturnsTypedText_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("typed");
    QTest::newRow("Ok button") << false << QStringLiteral("s3cret pass");
    QTest::newRow("Escape key keeps the text typed so far") << true << QStringLiteral("half");
    QTest::newRow("Ok with nothing typed") << false << QString();
}

void TestPwdDlg::closingReturnsTypedText()
{
    QFETCH(bool, escape);
    QFETCH(QString, typed);

    CPwdDlg dialog;
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("okButton"));
    QVERIFY(edit && ok);
    QCOMPARE(edit, dialog.passwordEdit);
    QCOMPARE(ok->text(), QStringLiteral("Ok"));

    // A failed QVERIFY inside the lambda leaves only the lambda, so this flag is what tells the
    // test function that the lambda was entered at all.
    bool ran = false;
    // exec() blocks until the dialog closes. The zero timer is therefore set first and fires from
    // the dialog's own event loop, when the window is already modal.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        QVERIFY(dialog.isVisible());
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        QTest::keyClicks(edit, typed);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(ok, Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(ran);
    QVERIFY(!dialog.isVisible());
    // Read after closing, while the object still exists. Both ways out give the text typed so far,
    // so a caller can't tell Escape from Ok by this value.
    QCOMPARE(dialog.Password(), typed);
}

void TestPwdDlg::inputIsMaskedAndFocused()
{
    CPwdDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Focus arrives some time after the window is shown, so the comparison is retried instead of
    // being made once.
    QTRY_COMPARE(QApplication::focusWidget(), dialog.passwordEdit);
    QTest::keyClicks(dialog.passwordEdit, QStringLiteral("abc"));
    QCOMPARE(dialog.passwordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.passwordEdit->text(), QStringLiteral("abc"));
    // text() gives the real input and displayText() the masked one: "abc" must appear as three
    // characters with no "a" among them.
    QVERIFY(!dialog.passwordEdit->displayText().contains(QLatin1Char('a')));
    QCOMPARE(dialog.passwordEdit->displayText().size(), 3);
}

void TestPwdDlg::installsDarkPaletteForTheWholeApplication()
{
    // A reddish palette is installed first, so the dark colours found below can only come from the
    // dialog's constructor. The dialog isn't even shown.
    QApplication::setPalette(QPalette(QColor(200, 10, 10)));
    QWidget wizard;
    CPwdDlg dialog(&wizard);
    const QPalette palette = QApplication::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(palette.color(group, QPalette::Button), QColor(50, 50, 50));
        QCOMPARE(palette.color(group, QPalette::Base), QColor(75, 75, 75));
        QCOMPARE(palette.color(group, QPalette::Text), QColor(255, 255, 255));
        QCOMPARE(palette.color(group, QPalette::ButtonText), QColor(255, 255, 255));
        QCOMPARE(palette.color(group, QPalette::WindowText), QColor(255, 255, 255));
    }
    // The parent window painted earlier with the brand palette now follows the dark one.
    QCOMPARE(wizard.palette().color(QPalette::Base), QColor(75, 75, 75));
}

void TestPwdDlg::windowHasNoTitleBarAndStaysOnTop()
{
    CPwdDlg dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    // With CustomizeWindowHint the window gets only the decorations that are named, which is how
    // the title bar and the close button stay away.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
}

void TestPwdDlg::promptFitsInEveryLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("English") << 0 << QStringLiteral("Please enter your admin password to continue :");
    QTest::newRow("French, the longest") << 1
                                         << QStringLiteral(
                                                "Veuillez entrer votre mot de passe administrateur pour continuer :");
    QTest::newRow("Russian falls back to English")
        << 9 << QStringLiteral("Please enter your admin password to continue :");
    QTest::newRow("simplified Chinese") << 11 << QStringLiteral("请输入您的管理员密码以继续 :");
}

void TestPwdDlg::promptFitsInEveryLanguage()
{
    QFETCH(int, language);
    QFETCH(QString, prompt);
    SetLanguage(language);
    QFont font = QApplication::font();
    // The room the prompt needs depends on the font, so the size is fixed before the dialog is
    // built and lays itself out.
    font.setPointSize(12);
    QApplication::setFont(font);

    CPwdDlg dialog;
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("promptLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), prompt);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(dialog.width(), 400);
    // The width is the same for each language, while the height has only a lower limit and may
    // grow with a longer prompt.
    QVERIFY(dialog.height() >= 120);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Every line of the wrapped prompt lies inside the label.
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
             qPrintable(QStringLiteral("prompt needs %1 px, has %2")
                            .arg(label->heightForWidth(label->width()))
                            .arg(label->height())));
}

QTEST_MAIN(TestPwdDlg)
#include "tst_pwddlg.moc"
