// tessaly: the desktop program.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

#include "app/gui/form1.h"
#include "app/gui/visual_style.h"
#include "app/version.h"

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so that it works without a display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly %s\n", TESSALY_VERSION);
            return 0;
        }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));
    const bool styled = tessaly::ApplyVisualStyle(app);
    tessaly::TForm1 form;  // installs the window's language
    form.show();
    if (!styled)
        QMessageBox::warning(&form, QStringLiteral("Tessaly"),
                             tessaly::StyleMissingMessage());
    return app.exec();
}
