// tessaly: the desktop program.
#include <QApplication>
#include <QMessageBox>

#include "app/gui/form1.h"
#include "app/gui/visual_style.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(QStringLiteral("1.1"));
    if (!tessaly::ApplyVisualStyle(app))
        QMessageBox::warning(nullptr, QStringLiteral("Tessaly"),
                             QStringLiteral("Der Stil der Anwendung kann nicht geladen werden."));
    tessaly::TForm1 form;
    form.show();
    return app.exec();
}
