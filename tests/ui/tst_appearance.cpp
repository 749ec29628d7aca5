/*
 * Checks the application-wide look in two parts: the base style and font, and the palette and
 * style sheet built from the global BrandSettings record. The tests call the function concerned
 * and read the outcome back from QApplication. That state outlives a test function, so brandLook()
 * resets the record itself before it applies anything.
 */
#include "config/BrandSettings.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QStyle>
#include <QtTest>

// The look the entry point gives the application once the brand is known.
class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    void baseLook();
    void styleSheetTemplate();
    void brandLook_data();
    void brandLook();
};

void TestAppearance::styleSheetTemplate()
{
    // The template is 878 characters with its one placeholder; a colour name is 7.
    const QString sheet = BrandStyleSheet(QColor(192, 81, 0));
    // The two characters of %1 go and the seven of #c05100 come in, which gives 883. A change to
    // the template's length must be followed here.
    QCOMPARE(sheet.size(), 878 - 2 + 7);
    QVERIFY(sheet.startsWith(QStringLiteral("QPushButton { background: #c05100 }QCheckBox::indicator:unchecked { "
                                            "image: url(:/Setup/Images/CheckBoxUncheck.png); }")));
    QVERIFY(sheet.endsWith(
        QStringLiteral("}QRadioButton::indicator:checked:pressed { image: url(:/Setup/Images/RadioChecked.png); }")));
    QCOMPARE(sheet.count(QStringLiteral("url(:/Setup/Images/")), 10);
    QVERIFY(!sheet.contains(QStringLiteral("%1")));
}

void TestAppearance::brandLook_data()
{
    QTest::addColumn<bool>("defaults");
    QTest::newRow("built-in colours") << true;
    QTest::newRow("brand colours") << false;
}

void TestAppearance::brandLook()
{
    QFETCH(bool, defaults);
    BrandSettings = BrandSettingsRecord();
    // The first row keeps the record's own colours, so the #c05100 expected below is its default
    // button colour.
    if (!defaults) {
        BrandSettings.baseColor = QColor(10, 20, 30);
        BrandSettings.textColor = QColor(250, 240, 5);
        BrandSettings.buttonColor = QColor(0xAB, 0xCD, 0xEF);
    }
    ApplyBrandLook();
    const QPalette palette = QApplication::palette();
    // A palette stores a separate colour for each group, so a role set for one group alone would
    // fail here.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(palette.color(group, QPalette::Button), BrandSettings.baseColor);
        QCOMPARE(palette.color(group, QPalette::Base), BrandSettings.baseColor);
        QCOMPARE(palette.color(group, QPalette::Text), BrandSettings.textColor);
        QCOMPARE(palette.color(group, QPalette::ButtonText), BrandSettings.textColor);
        QCOMPARE(palette.color(group, QPalette::WindowText), BrandSettings.textColor);
    }
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QPushButton { background: ") +
                                          (defaults ? QStringLiteral("#c05100") : QStringLiteral("#abcdef")) +
                                          QStringLiteral(" }")));
}

void TestAppearance::baseLook()
{
    // Read before the call, to show that only the size is set and the family stays.
    const QString family = QApplication::font().family();
    ApplyBaseLook();
    QCOMPARE(QApplication::style()->metaObject()->className(), "QFusionStyle");
    QCOMPARE(QApplication::font().pointSize(), 12);
    QCOMPARE(QApplication::font().family(), family);
    QVERIFY(!QApplication::font().italic());
}

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
