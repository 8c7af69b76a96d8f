// Takes the README's pictures of the three pages and the save-options dialog: run under a
// virtual X server by scripts/screenshots.sh. Arguments: a folder of pictures, the folder for
// the PNG files, the language ("de", "en"), a name part for the files ("de-1x"), and
// optionally a folder of phone photos.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/gui/form1.h"
#include "app/gui/more_box.h"
#include "app/gui/slider_edit.h"
#include "app/gui/thumbnail_view.h"
#include "app/batch/output_formats.h"
#include "app/gui/save_options_dialog.h"
#include "app/gui/visual_style.h"
#include "app/gui/window_settings.h"

using namespace tessaly;

namespace {

void WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!Done() && t.elapsed() < TimeoutMs) QTest::qWait(50);
}

// The whole screen as the X server shows it (the window fills it); the window's own picture
// when no screen grabber is installed.
void Shoot(QWidget& Window, const QString& Path) {
    QTest::qWait(400);
    if (!QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty() &&
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), Path}) == 0) {
        // The screen may be larger than the window: keep the window's part, in the screen's
        // device pixels (twice the window's size at scale factor 2).
        const QImage screen(Path);
        if (!screen.isNull()) {
            const QRect frame = Window.frameGeometry();
            const qreal ratio = Window.devicePixelRatioF();
            const QRect part(QPoint(qRound(frame.left() * ratio), qRound(frame.top() * ratio)),
                             QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio)));
            screen.copy(part).save(Path);
            return;
        }
    }
    Window.grab().save(Path);
}

}  // namespace

int main(int argc, char** argv) {
    // The window's settings in a folder of this run's own, never the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: gui_screenshots PICTURE_FOLDER OUTPUT_FOLDER LANGUAGE NAME "
                     "[PHONE_FOLDER]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    OpenWindowSettings()->setValue(QStringLiteral("Language"), QString::fromLocal8Bit(argv[3]));
    const QString name = QString::fromLocal8Bit(argv[4]);
    auto file = [&](const char* Page) {
        return out + QLatin1Char('/') + name + QLatin1Char('-') + QLatin1String(Page) +
               QStringLiteral(".png");
    };
    QDir().mkpath(out);
    ApplyVisualStyle(app);
    QTemporaryDir target;

    TForm1 form;
    form.ChooseOutputFolder = [&] { return target.path(); };
    form.ShowError = [](const QString& t) { std::fprintf(stderr, "error: %s\n", qPrintable(t)); };
    form.ShowMessage = [](const QString& t) { std::fprintf(stderr, "%s\n", qPrintable(t)); };
    form.move(0, 0);
    form.show();
    form.OpenFolder(source);
    TThumbnailView* view = form.PictureFolderMView1;
    // Every thumbnail on screen is made.
    QTest::qWait(200);
    WaitFor([&] { return view->Model()->ReadyCount() > 0 && view->Model()->QueuedCount() == 0; },
            120000);
    for (int row : {0, 2, 3}) view->SelectRow(row, true);
    Shoot(form, file("pictures"));

    form.BTN_Weiler_VorschauClick();
    form.CB_Verkleinern->click();
    form.CB_Sepia->click();
    WaitFor([&] { return !form.PreviewBusy(); }, 60000);
    Shoot(form, file("settings"));

    // The "Mehr" section open in place of the group boxes, a few of its controls set; set
    // back before the run, so the processing page shows the start values' outputs.
    form.BTN_Mehr->click();
    form.GroupBoxMehr->NameTemplate->setText(QStringLiteral("{date}-{name}-{w}x{h}"));
    form.GroupBoxMehr->MaxBytes->setText(QStringLiteral("300k"));
    form.GroupBoxMehr->Sharpen->setChecked(true);
    WaitFor([&] { return !form.PreviewBusy(); }, 60000);
    Shoot(form, file("settings-more"));
    form.GroupBoxMehr->Show(BatchSettings{});
    form.BTN_Mehr->click();
    WaitFor([&] { return !form.PreviewBusy(); }, 60000);

    // The save-options dialog of the JPEG entry, over the window.
    {
        TSaveOptionsDialog dialog(ofJPEG, {}, 0, 0, &form);
        dialog.show();
        dialog.move(form.frameGeometry().center() - dialog.rect().center());
        QTest::qWait(200);
        Shoot(dialog, file("save-options"));
    }

    bool finished = false;
    QObject::connect(&form, &TForm1::RunFinished, [&] { finished = true; });
    form.BTN_Verarbeitung->click();
    WaitFor([&] { return finished; }, 300000);
    Shoot(form, file("processing"));

    // A folder of phone photos stored lying on their side: the thumbnails show them upright,
    // and so does the preview with "Bilder nach EXIF drehen" checked.
    if (argc > 5) {
        form.BTN_NeuClick();
        form.OpenFolder(QString::fromLocal8Bit(argv[5]));
        QTest::qWait(200);
        WaitFor(
            [&] { return view->Model()->ReadyCount() > 0 && view->Model()->QueuedCount() == 0; },
            120000);
        view->SelectRow(0, true);
        Shoot(form, file("phone-thumbnails-upright"));
        form.BTN_Weiler_VorschauClick();
        WaitFor([&] { return !form.PreviewBusy(); }, 60000);
        form.CB_Drehen->click();
        WaitFor([&] { return !form.PreviewBusy(); }, 60000);
        Shoot(form, file("phone-preview-upright"));
    }
    return 0;
}
