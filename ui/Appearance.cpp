/*
 * Sets the look of the whole application in two stages. ApplyBaseLook needs no brand data and can
 * run early; ApplyBrandLook reads the colours from the global BrandSettings at the time of the
 * call, so a later change there shows only after calling it again. Palette and style sheet work
 * together: the palette colours texts and backgrounds, the sheet the push buttons and the check
 * and radio indicators.
 */
#include "ui/Appearance.h"

#include "config/BrandSettings.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

void ApplyBaseLook()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QApplication::font().family(), 12));
}

QString BrandStyleSheet(const QColor &buttonColor)
{
    static const char *const rules[] = {
        "QPushButton { background: %1 }",
        "QCheckBox::indicator:unchecked { image: url(:/Setup/Images/CheckBoxUncheck.png); }",
        "QCheckBox::indicator:unchecked:hover { image: url(:/Setup/Images/CheckBoxUncheck.png); }",
        "QCheckBox::indicator:checked { image: url(:/Setup/Images/CheckBoxChecked.png); }",
        "QCheckBox::indicator:checked:hover { image: url(:/Setup/Images/CheckBoxChecked.png); }",
        "QCheckBox::indicator:checked:pressed { image: url(:/Setup/Images/CheckBoxChecked.png); }",
        "QRadioButton::indicator:unchecked { image: url(:/Setup/Images/RadioUncheck.png); }",
        "QRadioButton::indicator:unchecked:hover { image: url(:/Setup/Images/RadioUncheck.png); }",
        "QRadioButton::indicator:checked { image: url(:/Setup/Images/RadioChecked.png); }",
        "QRadioButton::indicator:checked:hover { image: url(:/Setup/Images/RadioChecked.png); }",
        "QRadioButton::indicator:checked:pressed { image: url(:/Setup/Images/RadioChecked.png); }",
    };
    QString sheet;
    for (const char *rule : rules)
        sheet += QLatin1String(rule);
    // The rules are joined first, so the single %1 of the button rule is filled once, for example
    // with "#336699".
    return sheet.arg(buttonColor.name());
}

void ApplyBrandLook()
{
    // Qt derives the remaining roles from this one colour; the loop then fixes the ones that must
    // match the brand exactly.
    QPalette palette(BrandSettings.baseColor);
    // Covers the active, inactive and disabled groups, so disabled widgets show the same text
    // colour as enabled ones.
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = QPalette::ColorGroup(g);
        palette.setBrush(group, QPalette::Base, QBrush(BrandSettings.baseColor));
        palette.setBrush(group, QPalette::Text, QBrush(BrandSettings.textColor));
        palette.setBrush(group, QPalette::ButtonText, QBrush(BrandSettings.textColor));
        palette.setBrush(group, QPalette::WindowText, QBrush(BrandSettings.textColor));
    }
    QApplication::setPalette(palette);
    qApp->setStyleSheet(BrandStyleSheet(BrandSettings.buttonColor));
}
