/*
 * Sets the application's look: ApplyVisualStyle registers the style resources, selects the Fusion
 * style, installs a fixed light palette and the font from WindowFont, and then loads the
 * stylesheet from the resources. The style, palette and font are applied before the stylesheet is
 * read, so a false return leaves them in place, and only the stylesheet is missing.
 * StyleMissingMessage supplies the text to show after that false return.
 */
#include "app/gui/visual_style.h"

#include <QFont>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

// The stylesheet lives in the static library's resources, which must be registered by hand.
static void InitStyleResources() { Q_INIT_RESOURCE(tessaly_gui); }

namespace tessaly {

QFont WindowFont() {
    // A narrow sans-serif, 11 pixels high; the captions are sized for it.
    QFont font;
    // The families are tried in order, so the second is used only where the first is not
    // installed.
    font.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

bool ApplyVisualStyle(QApplication& App) {
    // Registration has to come before the ":/tessaly/style.qss" file is opened further down;
    // without it that open fails and the function returns false.
    InitStyleResources();
    App.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette starts from the default one. The calls without a colour group set that role in
    // every group, so the two Disabled entries must come after the Text and ButtonText ones, or
    // they would be overwritten.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf3, 0xf4, 0xf6));
    p.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::AlternateBase, QColor(0xf6, 0xf8, 0xfa));
    p.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Button, QColor(0xfd, 0xfd, 0xfe));
    p.setColor(QPalette::ButtonText, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x67, 0xc0));
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::ToolTipText, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xa0, 0xa4, 0xaa));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xa0, 0xa4, 0xaa));
    App.setPalette(p);
    App.setFont(WindowFont());
    QFile sheet(QStringLiteral(":/tessaly/style.qss"));
    if (!sheet.open(QIODevice::ReadOnly)) return false;
    App.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}

QString StyleMissingMessage() {
    return QCoreApplication::translate("tessaly::VisualStyle",
                                       "Der Stil der Anwendung kann nicht geladen werden.");
}

}  // namespace tessaly
