// Drives the real main window on the offscreen platform: start state, picking, settings page,
// preview, a whole run with its rows, cancel, closing during a run and large folders.
#include <algorithm>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileSystemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <QXmlStreamReader>
#include <QAbstractButton>
#include <QMenuBar>
#include <map>
#include <set>
#include <memory>

#include "app/batch/output_formats.h"
#include "app/batch/preset.h"
#include "app/gui/descriptor_texts.h"
#include "app/gui/form1.h"
#include "app/gui/language.h"
#include "app/gui/more_box.h"
#include "app/gui/output_folder_dialog.h"
#include "app/gui/picture_loader.h"
#include "app/gui/picture_view.h"
#include "app/gui/run_adapter.h"
#include "app/gui/save_options_dialog.h"
#include "app/gui/slider_edit.h"
#include "app/gui/thumbnail_view.h"
#include "app/gui/window_settings.h"
#include "app/version.h"
#include "image/bitmap.h"
#include "io/picture_io.h"
#include "io/memory_limit_words.h"

using namespace tessaly;

namespace {

// A 24-bit bottom-up BMP with a colour gradient, written byte by byte so that the fixture
// does not depend on the writers under test.
void WriteBmp(const QString& Path, int W, int H) {
    const int rowLen = (W * 3 + 3) & ~3;
    const quint32 dataSize = quint32(rowLen * H);
    QByteArray b;
    auto u16 = [&](quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) {
        u16(quint16(v & 0xffff));
        u16(quint16(v >> 16));
    };
    b.append("BM");
    u32(54 + dataSize);
    u32(0);
    u32(54);
    u32(40);
    u32(quint32(W));
    u32(quint32(H));
    u16(1);
    u16(24);
    u32(0);
    u32(dataSize);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int y = H - 1; y >= 0; --y) {
        QByteArray row(rowLen, '\0');
        for (int x = 0; x < W; ++x) {
            row[3 * x + 0] = char(40 + (x * 200) / std::max(1, W));   // blue
            row[3 * x + 1] = char(30 + (y * 200) / std::max(1, H));   // green
            row[3 * x + 2] = char(220 - (x * 150) / std::max(1, W));  // red
        }
        b.append(row);
    }
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// Clicks the picture at Row of the thumbnail view.
void ClickRow(TThumbnailView* View, int Row, Qt::MouseButton Button = Qt::LeftButton,
              Qt::KeyboardModifiers Mods = Qt::NoModifier) {
    const QModelIndex i = View->Model()->index(Row, 0);
    View->scrollTo(i);
    const QRect r = View->visualRect(i);
    QVERIFY2(r.isValid(), "row is laid out");
    QTest::mouseClick(View->viewport(), Button, Mods, r.center());
}

// Empties the window's settings (in the test's own config folder) but for the language.
void ForgetSettings(const QString& Language = QStringLiteral("de")) {
    QSettings settings(QStringLiteral("tessaly"), QStringLiteral("tessaly"));
    settings.clear();
    settings.setValue(QStringLiteral("Language"), Language);
}

// The English catalogue's entries: context -> German source -> English translation.
std::map<QString, std::map<QString, QString>> EnglishCatalogue() {
    std::map<QString, std::map<QString, QString>> out;
    QFile f(QStringLiteral(TESSALY_TRANSLATIONS "/tessaly_en.ts"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QXmlStreamReader xml(&f);
    QString context, source;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement()) continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            out[context][source] = xml.readElementText();
    }
    return out;
}

// Every text the widgets under Root show: captions, titles, menu entries, list entries,
// column headers and tool tips.
QStringList ShownTexts(QWidget* Root) {
    QStringList out;
    QList<QWidget*> widgets = Root->findChildren<QWidget*>();
    widgets.prepend(Root);
    for (QWidget* w : widgets) {
        out << w->windowTitle() << w->toolTip();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
        if (auto* m = qobject_cast<QMenu*>(w)) out << m->title();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto* t = qobject_cast<QTreeWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i) out << t->headerItem()->text(i);
        for (QAction* a : w->actions()) out << a->text() << a->toolTip();
    }
    out.removeAll(QString());
    return out;
}

// A caption as it reads, without the marker of its keyboard mnemonic ("&alle wählen").
QString Plain(QString Text) { return Text.remove(QLatin1Char('&')); }

// Whether two settings agree in everything the window has a control for.
bool SameBatchSettings(const BatchSettings& A, const BatchSettings& B) {
    auto options = [](const std::vector<TFieldSetting>& O) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const TFieldSetting& o : O) out.emplace_back(o.Field, o.Value);
        return out;
    };
    return A.TargetWidth == B.TargetWidth && A.TargetHeight == B.TargetHeight &&
           A.KeepAspect == B.KeepAspect && A.EnlargeSmaller == B.EnlargeSmaller &&
           A.ShrinkLarger == B.ShrinkLarger && A.Grey == B.Grey && A.Sepia == B.Sepia &&
           A.Negative == B.Negative && A.AutoOrient == B.AutoOrient &&
           A.OutputFormatIndex == B.OutputFormatIndex && options(A.SaveOptions) == options(B.SaveOptions) &&
           A.SaveOptionSamplesPerPixel == B.SaveOptionSamplesPerPixel &&
           A.SaveOptionBitsPerSample == B.SaveOptionBitsPerSample && A.Fast == B.Fast &&
           A.NameTemplate == B.NameTemplate && A.MaxBytes == B.MaxBytes &&
           A.KeepDates == B.KeepDates && A.IfLarger == B.IfLarger && A.Sharpen == B.Sharpen &&
           A.Colour == B.Colour && A.Sizes == B.Sizes && A.MaxMemory == B.MaxMemory;
}

QString SelectionCaption(int N) {
    return QStringLiteral("Bitte wählen Sie die gewünschten Bilder (%1 gewählt)").arg(N);
}

}  // namespace

// Opens the window on a fixture folder and ends the test when that failed.
#define OPEN_WINDOW_ON(...)                     \
    do {                                        \
        OpenWindowOn(__VA_ARGS__);              \
        if (QTest::currentTestFailed()) return; \
    } while (0)

class TForm1Test : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> fDir;
    std::unique_ptr<TForm1> fForm;
    QStringList fErrors;
    QStringList fMessages;
    QString fOutFolder;
    std::map<QString, QSize> fSizes;  // file name -> picture size

    QString Src(const QString& Name) const { return fDir->filePath(QStringLiteral("src/") + Name); }

    // A source folder with pictures of different sizes, and the window showing it.
    void OpenWindowOn(const std::vector<std::pair<QString, QSize>>& Files) {
        QDir(fDir->path()).mkpath(QStringLiteral("src"));
        for (const auto& [name, size] : Files) {
            WriteBmp(Src(name), size.width(), size.height());
            fSizes[name] = size;
        }
        fForm->OpenFolder(fDir->filePath(QStringLiteral("src")));
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
        QTRY_COMPARE(fForm->PictureFolderMView1->Model()->rowCount(), int(Files.size()));
    }

    int RowOf(const QString& Name) const {
        auto* m = fForm->PictureFolderMView1->Model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (QFileInfo(m->PathAt(r)).fileName() == Name) return r;
        return -1;
    }

    QStringList Rows() const {
        QStringList out;
        for (int i = 0; i < fForm->ListView1->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* it = fForm->ListView1->topLevelItem(i);
            out << it->text(0) + QLatin1Char('|') + it->text(1);
        }
        return out;
    }

    // Goes to the settings page with every picture selected.
    void SelectAllAndGoOn() {
        QTest::mouseClick(fForm->Alle_waehlen, Qt::LeftButton);
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 1);
        QTRY_VERIFY(!fForm->PreviewBusy());
    }
#define SELECT_ALL_AND_GO_ON()                  \
    do {                                        \
        SelectAllAndGoOn();                     \
        if (QTest::currentTestFailed()) return; \
    } while (0)

    void StartRunAndWait(int TimeoutMs = 120000) {
        QSignalSpy finished(fForm.get(), &TForm1::RunFinished);
        QTest::mouseClick(fForm->BTN_Verarbeitung, Qt::LeftButton);
        QVERIFY(finished.wait(TimeoutMs) || finished.count() == 1);
    }

  private slots:
    void init() {
        fDir = std::make_unique<QTemporaryDir>();
        QVERIFY(fDir->isValid());
        fOutFolder = fDir->filePath(QStringLiteral("out"));
        QDir().mkpath(fOutFolder);
        fErrors.clear();
        fMessages.clear();
        fSizes.clear();
        // Each test starts from nothing remembered, in German.
        ForgetSettings();
        fForm = std::make_unique<TForm1>();
        fForm->ShowError = [this](const QString& t) { fErrors << t; };
        fForm->ShowMessage = [this](const QString& t) { fMessages << t; };
        fForm->ChooseOutputFolder = [this] { return fOutFolder; };
    }

    void cleanup() {
        if (fForm && fForm->RunInProgress()) {
            QSignalSpy finished(fForm.get(), &TForm1::RunFinished);
            fForm->CancelRequested = true;
            finished.wait(60000);
        }
        fForm.reset();
        fDir.reset();
    }

    void startState() {
        TForm1& f = *fForm;
        // The title carries the version that --version, the man page and the desktop entry give.
        QCOMPARE(f.windowTitle(), QStringLiteral("Tessaly " TESSALY_VERSION));
        QCOMPARE(QStringLiteral(TESSALY_VERSION), QStringLiteral("1.1"));
        QCOMPARE(f.PageControl1->currentIndex(), 0);
        QCOMPARE(f.Panel1->text(), QStringLiteral("Bitte wählen Sie die gewünschten Bilder"));
        QCOMPARE(f.NewWidth->text(), QStringLiteral("1024"));
        QCOMPARE(f.NewHeight->text(), QStringLiteral("768"));
        QCOMPARE(f.CB_Dateiformat->currentIndex(), 0);
        // Every output format of the build's descriptors, WebP among them.
        QCOMPARE(f.CB_Dateiformat->count(), int(OutputFormats().size()));
        QCOMPARE(f.CB_Dateiformat->itemText(ofWebP), QStringLiteral("WebP"));
        QCOMPARE(f.CB_Dateiformat->itemText(8), QStringLiteral("JPEG2000 "));
        QVERIFY(!f.BTN_Speicheroptionen->isEnabled());
        QVERIFY(f.CB_Seitenv->isChecked());
        QVERIFY(!f.CB_Vergroessern->isChecked() && !f.CB_Verkleinern->isChecked());
        QVERIFY(f.BTN_Abbruch->isHidden() && !f.BTN_Ende->isHidden() && !f.BTN_Neu->isHidden());
        QCOMPARE(f.SaveOptionSamplesPerPixel, 0);
        QCOMPARE(f.SaveOptionBitsPerSample, 0);
        QCOMPARE(f.NewWidth->Slider()->minimum(), 1);
        QCOMPARE(f.NewWidth->Slider()->maximum(), 5000);
        QCOMPARE(f.NewHeight->PopupMenu(), f.PopupMenu1);
        QCOMPARE(f.PopupMenu1->actions().size(), 14);
        // Every control is reachable by its design name.
        for (const char* name : {"PageControl1", "IEFolderTree1", "PictureFolderMView1",
                                 "BTN_Weiler_Vorschau", "CB_Graustufen", "PictureView1",
                                 "IE_Verarbeitung", "ListView1", "ProgressBar2", "Label3"})
            QVERIFY2(f.findChild<QWidget*>(QString::fromLatin1(name)), name);
    }

    void languageForLocale() {
        QCOMPARE(LanguageForLocale(QLocale(QStringLiteral("de_DE"))), QStringLiteral("de"));
        QCOMPARE(LanguageForLocale(QLocale(QStringLiteral("de_AT"))), QStringLiteral("de"));
        QCOMPARE(LanguageForLocale(QLocale(QStringLiteral("en_US"))), QStringLiteral("en"));
        QCOMPARE(LanguageForLocale(QLocale(QStringLiteral("fr_FR"))), QStringLiteral("en"));
        QCOMPARE(LanguageForLocale(QLocale::c()), QStringLiteral("en"));
    }

    // The language entry of the menu switches every page at once, Qt's own texts with it,
    // and is remembered; back in German every text is as before.
    void languageSwitch() {
        TForm1& f = *fForm;
        QCOMPARE(f.Language(), QStringLiteral("de"));
        const QStringList german = ShownTexts(&f);
        auto* english = f.LanguageMenu->findChild<QAction*>(QStringLiteral("Language_en"));
        auto* deutsch = f.LanguageMenu->findChild<QAction*>(QStringLiteral("Language_de"));
        QVERIFY(english && deutsch && deutsch->isChecked());
        QCOMPARE(Plain(english->text()), QStringLiteral("English"));
        QCOMPARE(Plain(deutsch->text()), QStringLiteral("Deutsch"));
        // Qt's catalogue speaks German with ours.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("Abbrechen"));

        english->trigger();
        QCoreApplication::sendPostedEvents();  // the LanguageChange of every widget
        QCOMPARE(f.Language(), QStringLiteral("en"));
        QVERIFY(english->isChecked() && !deutsch->isChecked());
        QCOMPARE(QSettings(QStringLiteral("tessaly"), QStringLiteral("tessaly"))
                     .value(QStringLiteral("Language"))
                     .toString(),
                 QStringLiteral("en"));
        QCOMPARE(f.Panel1->text(), QStringLiteral("Please choose the pictures you want"));
        QCOMPARE(Plain(f.Alle_waehlen->text()), QStringLiteral("select all"));
        QCOMPARE(Plain(f.CB_Seitenv->text()), QStringLiteral("keep aspect ratio"));
        QCOMPARE(f.CB_Dateiformat->itemText(1), QStringLiteral("JPEG (JPG or JPEG files)"));
        QCOMPARE(f.CB_Dateiformat->currentText(),
                 QStringLiteral("Format of the original file (no change)"));
        QCOMPARE(Plain(f.BTN_Neu->text()), QStringLiteral("Work on more files"));
        QCOMPARE(f.ListView1->headerItem()->text(0), QStringLiteral("File"));
        QCOMPARE(Plain(f.FileMenu->title()), QStringLiteral("File"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        // No German text of the catalogue is left anywhere in the window.
        std::map<QString, QString> changed;
        for (const auto& [context, entries] : EnglishCatalogue())
            for (const auto& [source, translation] : entries)
                if (source != translation) changed[source] = translation;
        QVERIFY(changed.size() > 50);
        for (const QString& t : ShownTexts(&f)) QVERIFY2(!changed.count(t), qPrintable(t));

        deutsch->trigger();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.Language(), QStringLiteral("de"));
        QCOMPARE(ShownTexts(&f), german);
    }

    // What one window was left with, the next one starts with; nothing remembered gives the
    // start values.
    void settingsSurviveRestart() {
        OPEN_WINDOW_ON({{"a.bmp", {8, 8}}});
        {
            TForm1& f = *fForm;
            f.CB_Dateiformat->setCurrentIndex(ofPNG);
            f.NewWidth->setText(QStringLiteral("640"));
            f.NewHeight->setText(QStringLiteral("480"));
            f.CB_Vergroessern->setChecked(true);
            f.CB_Verkleinern->setChecked(true);
            f.CB_Seitenv->setChecked(false);
            f.CB_Sepia->setChecked(true);
            f.CB_Drehen->setChecked(false);
            f.CB_AlleSeiten->setChecked(false);
            f.Schnell1->setChecked(true);
            f.Rekursiv1->setChecked(true);
            f.SetSaveOptions({{QStringLiteral("PNG_Compression"), QStringLiteral("9")},
                              {QStringLiteral("PNG_Filter"), QStringLiteral("ioPNG_FILTER_PAETH")}});
            f.SaveOptionSamplesPerPixel = 1;
            f.SaveOptionBitsPerSample = 4;
            f.OutputFolder = fOutFolder;
            f.resize(760, 470);
            f.SetLanguage(QStringLiteral("en"));
            QVERIFY(f.close());
        }
        fForm = std::make_unique<TForm1>();
        TForm1& g = *fForm;
        QCOMPARE(g.Language(), QStringLiteral("en"));
        QCOMPARE(g.PictureFolderMView1->Model()->Folder(), fDir->filePath(QStringLiteral("src")));
        QCOMPARE(g.OutputFolder, fOutFolder);
        QCOMPARE(g.OutputFormatIndex(), int(ofPNG));
        QVERIFY(g.BTN_Speicheroptionen->isEnabled());
        QCOMPARE(g.NewWidth->text(), QStringLiteral("640"));
        QCOMPARE(g.NewHeight->text(), QStringLiteral("480"));
        QVERIFY(g.CB_Vergroessern->isChecked() && g.CB_Verkleinern->isChecked());
        QVERIFY(!g.CB_Seitenv->isChecked() && g.CB_Sepia->isChecked());
        QVERIFY(!g.CB_Graustufen->isChecked() && !g.CB_Negativ->isChecked());
        QVERIFY(!g.CB_Drehen->isChecked() && !g.CB_AlleSeiten->isChecked());
        QVERIFY(g.Schnell1->isChecked() && g.Rekursiv1->isChecked());
        QCOMPARE(g.SaveOptions(),
                 (std::vector<TOptionSetting>{
                     {QStringLiteral("PNG_Compression"), QStringLiteral("9")},
                     {QStringLiteral("PNG_Filter"), QStringLiteral("ioPNG_FILTER_PAETH")}}));
        QCOMPARE(g.SaveOptionSamplesPerPixel, 1);
        QCOMPARE(g.SaveOptionBitsPerSample, 4);
        QCOMPARE(g.size(), QSize(760, 470));

        // A folder that is gone and a format word this build does not know keep start values.
        QVERIFY(g.close());
        {
            const std::unique_ptr<QSettings> s = OpenWindowSettings();
            s->setValue(QStringLiteral("Folders/Output"), fDir->filePath(QStringLiteral("gone")));
            s->setValue(QStringLiteral("Settings/Format"), QStringLiteral("nosuchformat"));
        }
        fForm = std::make_unique<TForm1>();
        QVERIFY(fForm->OutputFolder.isEmpty());
        QCOMPARE(fForm->OutputFormatIndex(), 0);

        ForgetSettings();
        fForm = std::make_unique<TForm1>();
        TForm1& h = *fForm;
        QCOMPARE(h.NewWidth->text(), QStringLiteral("1024"));
        QVERIFY(h.CB_Drehen->isChecked() && h.CB_Seitenv->isChecked());
        QVERIFY(h.CB_AlleSeiten->isChecked());
        QVERIFY(!h.CB_Sepia->isChecked() && !h.Schnell1->isChecked());
        QVERIFY(h.SaveOptions().empty());
    }

    // Every text a descriptor gives the window has its entry in the English catalogue.
    void descriptorTextsTranslated() {
        const auto catalogue = EnglishCatalogue();
        QVERIFY(catalogue.count(QStringLiteral("DescriptorText")));
        const auto& entries = catalogue.at(QStringLiteral("DescriptorText"));
        auto check = [&](std::string_view Text) {
            if (Text.empty()) return;
            const QString t = QString::fromUtf8(Text.data(), qsizetype(Text.size()));
            QVERIFY2(ListedDescriptorTexts().contains(t), qPrintable(t));
            QVERIFY2(entries.count(t) && !entries.at(t).isEmpty(), qPrintable(t));
        };
        for (const TOutputFormat& f : OutputFormats()) {
            check(f.Caption);
            if (!f.Choice) continue;
            for (const TIESaveOption& o : f.Choice->Options) {
                check(o.Caption);
                check(o.ToolTip);
            }
            for (const TIEDepthChoice& d : f.Choice->Depths) check(d.Caption);
        }
    }

    // At any scale factor (the suite runs again at 1.5 and 2) the window fits its screen,
    // thumbnails have the screen's pixel density, every control takes the keyboard's focus
    // and the lists have names for screen readers.
    void windowFitsTheScreen() {
        OPEN_WINDOW_ON({{"big.bmp", {400, 300}}});
        const QRect screen = fForm->screen()->availableGeometry();
        QVERIFY(fForm->minimumSize().width() <= screen.width());
        QVERIFY(fForm->minimumSize().height() <= screen.height());
        QVERIFY(fForm->width() <= screen.width() && fForm->height() <= screen.height());
        const qreal ratio = fForm->devicePixelRatioF();
        qInfo("scale %.2f: screen %dx%d, window %dx%d, minimum %dx%d", ratio, screen.width(),
              screen.height(), fForm->width(), fForm->height(), fForm->minimumWidth(),
              fForm->minimumHeight());
        TThumbnailModel* m = fForm->PictureFolderMView1->Model();
        m->RequestThumbnail(0);
        QTRY_VERIFY_WITH_TIMEOUT(m->StateAt(0) == TThumbnailModel::tsReady, 30000);
        QCOMPARE(m->ThumbnailAt(0).devicePixelRatio(), ratio);
        QCOMPARE(m->ThumbnailAt(0).width(), qRound(TThumbnailModel::kThumbSize * ratio));
        for (QWidget* page : {fForm->TabSheet1, fForm->TabSheet2, fForm->TabSheet3})
            for (QWidget* w : page->findChildren<QWidget*>()) {
                const bool control = qobject_cast<QAbstractButton*>(w) ||
                                     qobject_cast<QComboBox*>(w) ||
                                     qobject_cast<QAbstractItemView*>(w) ||
                                     qobject_cast<TSliderEdit*>(w);
                // The window's own controls, by name (not the parts Qt builds inside them).
                if (control && !w->isHidden() && !w->objectName().isEmpty() &&
                    !w->objectName().startsWith(QLatin1String("qt_")))
                    QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
            }
        for (QWidget* w : std::initializer_list<QWidget*>{fForm->PictureFolderMView1, fForm->ListView1,
                                                          fForm->IEFolderTree1})
            QVERIFY(!w->accessibleName().isEmpty());
    }

    void layoutRule_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("weiterTop");
        QTest::addColumn<int>("progressLeft");
        QTest::addColumn<int>("abbruchLeft");
        QTest::addColumn<int>("endeLeft");
        // 832 / 2 = 416, 401 / 2 = 200.5 rounds to the even 200.
        QTest::newRow("832") << 832 << 538 << 327 << 216 << 376 << 454;
        // 833 / 2 = 416.5 rounds to 416 as well.
        QTest::newRow("833") << 833 << 600 << 389 << 216 << 376 << 454;
        QTest::newRow("835") << 835 << 538 << 327 << 218 << 378 << 456;
    }
    void layoutRule() {
        QFETCH(int, width);
        QFETCH(int, height);
        const TFormLayout l = ComputeFormLayout(width, height, 81, 401, 163);
        QTEST(l.WeiterTop, "weiterTop");
        QTEST(l.ProgressLeft, "progressLeft");
        QTEST(l.AbbruchLeft, "abbruchLeft");
        QTEST(l.EndeLeft, "endeLeft");
        QCOMPARE(l.NeuLeft, l.ProgressLeft);
    }

    void selectionCaptionCounts() {
        OPEN_WINDOW_ON(
            {{"a.bmp", {20, 10}}, {"b.bmp", {30, 10}}, {"c.bmp", {40, 10}}, {"d.bmp", {50, 10}}});
        TThumbnailView* v = fForm->PictureFolderMView1;
        ClickRow(v, 0);
        ClickRow(v, 2, Qt::LeftButton, Qt::ControlModifier);
        ClickRow(v, 3, Qt::RightButton, Qt::ControlModifier);  // a right click selects too
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(3));
        QCOMPARE(v->SelectedCount(), 3);
        QTest::mouseClick(fForm->Keinen_waehlen, Qt::LeftButton);
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(0));
        QTest::mouseClick(fForm->Alle_waehlen, Qt::LeftButton);
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(4));
        // A right click on a selected picture keeps the selection; on another picture it
        // makes that one the selection.
        ClickRow(v, 1, Qt::RightButton);
        QCOMPARE(v->SelectedCount(), 4);
        ClickRow(v, 0);
        ClickRow(v, 1, Qt::RightButton);
        QCOMPARE(v->SelectedFiles(), QStringList{Src(QFileInfo(v->Model()->PathAt(1)).fileName())});
    }

    void thumbnailsInNaturalOrder() {
        OPEN_WINDOW_ON({{"img10.bmp", {8, 8}},
                        {"img2.bmp", {8, 8}},
                        {"Img3.bmp", {8, 8}},
                        {"img1.bmp", {8, 8}},
                        {"img2a.bmp", {8, 8}}});
        auto* m = fForm->PictureFolderMView1->Model();
        QStringList names;
        for (int r = 0; r < m->rowCount(); ++r) names << QFileInfo(m->PathAt(r)).fileName();
        QCOMPARE(names, (QStringList{"img1.bmp", "img2.bmp", "img2a.bmp", "Img3.bmp", "img10.bmp"}));
    }

    // The folder tree shows the folder opened, selected and scrolled into view, once the
    // folders above it are listed.
    void folderTreeShowsTheFolder() {
        OPEN_WINDOW_ON({{"a.bmp", {8, 8}}});
        QTreeView* tree = fForm->IEFolderTree1;
        const QString folder = fDir->filePath(QStringLiteral("src"));
        QCOMPARE(fForm->fFolderModel->filePath(tree->currentIndex()), folder);
        QTRY_VERIFY_WITH_TIMEOUT(tree->viewport()->rect().contains(
                                     tree->visualRect(fForm->fFolderModel->index(folder))),
                                 10000);
    }

    void rubberBandSelects() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}, {"b.bmp", {30, 10}}, {"c.bmp", {40, 10}}});
        TThumbnailView* v = fForm->PictureFolderMView1;
        QWidget* vp = v->viewport();
        const QRect r0 = v->visualRect(v->Model()->index(0, 0));
        const QRect r1 = v->visualRect(v->Model()->index(1, 0));
        // Drag from empty space below the first row across the first two thumbnails.
        const QPoint from(r0.left() + 2, r0.bottom() + 3), to(r1.center());
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(v->SelectedCount(), 2);
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(2));
    }

    void weiterLoadsFirstInDisplayOrder() {
        OPEN_WINDOW_ON({{"a.bmp", {64, 16}}, {"b.bmp", {24, 48}}, {"c.bmp", {40, 40}}});
        TThumbnailView* v = fForm->PictureFolderMView1;
        // Nothing selected: the page stays, and says why.
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        QCOMPARE(fMessages,
                 QStringList{QStringLiteral("Bitte wählen Sie zuerst mindestens ein Bild aus.")});
        fMessages.clear();
        // Select the last one first, then the first one.
        ClickRow(v, 2);
        ClickRow(v, 0, Qt::LeftButton, Qt::ControlModifier);
        const QStringList sel = v->SelectedFiles();
        QCOMPARE(sel, (QStringList{v->Model()->PathAt(0), v->Model()->PathAt(2)}));
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 1);
        const QSize first = fSizes[QFileInfo(sel.first()).fileName()];
        QCOMPARE(QSize(fForm->WorkingBitmap().Width(), fForm->WorkingBitmap().Height()), first);
        QTRY_COMPARE(fForm->PreviewCount(), 1);
        // Start settings resize nothing: the preview has the picture's own size.
        QCOMPARE(fForm->PictureView1->Image().size(), first);
        QCOMPARE(Plain(fForm->BTN_Verarbeitung->text()), QStringLiteral("2 Bilder ändern"));
        QVERIFY(fErrors.isEmpty());
    }

    void weiterWithUnreadableFirstStays() {
        OPEN_WINDOW_ON({{"b.bmp", {8, 8}}});
        QFile bad(Src(QStringLiteral("a.bmp")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("BM this is not a picture");
        bad.close();
        fForm->OpenFolder(fDir->filePath(QStringLiteral("nowhere")));
        fForm->OpenFolder(fDir->filePath(QStringLiteral("src")));
        QTRY_COMPARE(fForm->PictureFolderMView1->Model()->rowCount(), 2);
        fForm->PictureFolderMView1->SelectRow(RowOf(QStringLiteral("a.bmp")), false);
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        QCOMPARE(fErrors.size(), 1);
    }

    void effectsExcludeEachOther() {
        OPEN_WINDOW_ON({{"a.bmp", {32, 24}}});
        SELECT_ALL_AND_GO_ON();
        QCheckBox* g = fForm->CB_Graustufen;
        QCheckBox* s = fForm->CB_Sepia;
        QCheckBox* n = fForm->CB_Negativ;
        struct TStep {
            QCheckBox* Click;
            bool G, S, N;
        };
        const TStep steps[] = {
            {g, true, false, false}, {s, false, true, false},  {n, false, false, true},
            {g, true, false, false}, {g, false, false, false}, {n, false, false, true},
            {s, false, true, false},
        };
        int previews = fForm->PreviewCount();
        for (const TStep& st : steps) {
            QTest::mouseClick(st.Click, Qt::LeftButton);
            QCOMPARE(g->isChecked(), st.G);
            QCOMPARE(s->isChecked(), st.S);
            QCOMPARE(n->isChecked(), st.N);
            QTRY_VERIFY(fForm->PreviewCount() > previews && !fForm->PreviewBusy());
            previews = fForm->PreviewCount();
        }
    }

    void previewShowsSizeRulesAndEffect() {
        OPEN_WINDOW_ON({{"a.bmp", {64, 32}}});
        SELECT_ALL_AND_GO_ON();
        fForm->NewWidth->setText(QStringLiteral("16"));
        fForm->NewHeight->setText(QStringLiteral("16"));
        QTest::mouseClick(fForm->CB_Verkleinern, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 2);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(16, 8));
        QTest::mouseClick(fForm->CB_Graustufen, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 3);
        const QImage img = fForm->PictureView1->Image();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                QVERIFY(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
            }
        // The working picture itself stays as loaded.
        QCOMPARE(fForm->WorkingBitmap().Width(), 64);
    }

    // A portrait photo stored lying on its side (EXIF orientation 6): its thumbnail is upright
    // always, the preview and the run while "Bilder nach EXIF drehen" is checked, as it is at
    // start; unchecked, the preview shows the picture as stored.
    void portraitPhotoUprightWhenAsked() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        QVERIFY(QFile::copy(
            QStringLiteral(TESSALY_CORPUS "/jpeg/exif-orientation-examples/Portrait_6.jpg"),
            Src(QStringLiteral("portrait.jpg"))));
        // Opening the folder that is shown again keeps its list: go elsewhere and come back.
        fForm->OpenFolder(fDir->path());
        fForm->OpenFolder(fDir->filePath(QStringLiteral("src")));
        QTRY_COMPARE(fForm->PictureFolderMView1->Model()->rowCount(), 2);
        TThumbnailModel* m = fForm->PictureFolderMView1->Model();
        const int row = RowOf(QStringLiteral("portrait.jpg"));
        m->RequestThumbnail(row);
        QTRY_VERIFY_WITH_TIMEOUT(m->StateAt(row) == TThumbnailModel::tsReady, 30000);
        QVERIFY(m->ThumbnailAt(row).height() > m->ThumbnailAt(row).width());

        QCOMPARE(Plain(fForm->CB_Drehen->text()), QStringLiteral("Bilder nach EXIF drehen"));
        QCOMPARE(fForm->CB_Drehen->parentWidget(), fForm->GroupBox3);
        fForm->PictureFolderMView1->SelectRow(row, false);
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 1);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(1200, 1800));  // upright
        QTest::mouseClick(fForm->CB_Drehen, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 2);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(1800, 1200));  // as stored
        QTest::mouseClick(fForm->CB_Drehen, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 3);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(1200, 1800));

        // The run writes what the preview shows, with orientation 1 in its EXIF.
        StartRunAndWait();
        TIEBitmap written;
        TPictureIO io(written);
        QVERIFY(io.LoadFromFile(std::filesystem::path((fOutFolder + "/portrait.jpg").toStdString()),
                                true));
        QCOMPARE(written.Width(), 1200);
        QCOMPARE(written.Height(), 1800);
        QCOMPARE(io.Params().EXIF_Orientation(), 1);
    }

    void previewWithBadSizeShowsErrorAndRecovers() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        SELECT_ALL_AND_GO_ON();
        fForm->NewWidth->setText(QString());
        QTest::mouseClick(fForm->CB_Vergroessern, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 2);
        QCOMPARE(fErrors.size(), 1);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(20, 10));  // unprocessed copy
        QVERIFY(!fForm->PictureView1->PaintLocked());
        fForm->NewWidth->setText(QStringLiteral("40"));
        QTest::mouseClick(fForm->CB_Seitenv, Qt::LeftButton);  // aspect off: exactly 40 x 768
        QTRY_VERIFY(!fForm->PreviewBusy() && fForm->PreviewCount() == 3);
        QCOMPARE(fForm->PictureView1->Image().size(), QSize(40, 768));
    }

    void presetSetsBothFieldsWithoutPreview() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        SELECT_ALL_AND_GO_ON();
        const int previews = fForm->PreviewCount();
        auto* preset =
            fForm->PopupMenu1->findChild<QAction*>(QStringLiteral("N1920x1080169FullHD1"));
        QVERIFY(preset);
        QCOMPARE(preset->text(), QStringLiteral("1920x1080 (16:9, Full HD, 1080p)"));
        preset->trigger();
        QCOMPARE(fForm->NewWidth->text(), QStringLiteral("1920"));
        QCOMPARE(fForm->NewHeight->text(), QStringLiteral("1080"));
        QTest::qWait(50);
        QCOMPARE(fForm->PreviewCount(), previews);
        auto* last = fForm->PopupMenu1->actions().last();
        QCOMPARE(last->text(), QStringLiteral("3840x2160 (16:9, 2160p)"));
        // One multiplication sign throughout: every preset is "WIDTHxHEIGHT".
        for (QAction* a : fForm->PopupMenu1->actions())
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+x\\d+( \\(.*\\))?$"))
                         .match(a->text())
                         .hasMatch(),
                     qPrintable(a->text()));
        last->trigger();
        QCOMPARE(fForm->NewWidth->text(), QStringLiteral("3840"));
        QCOMPARE(fForm->NewHeight->text(), QStringLiteral("2160"));
    }

    void zurueckClearsSelection() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}, {"b.bmp", {20, 10}}});
        SELECT_ALL_AND_GO_ON();
        QTest::mouseClick(fForm->BTN_Zurueck, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        QCOMPARE(fForm->PictureFolderMView1->SelectedCount(), 0);
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(0));
        // ">>Weiter" now stays: the selection is gone.
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        QCOMPARE(fMessages.size(), 1);
        // A double click on a picture selects it and goes on like ">>Weiter".
        TThumbnailView* v = fForm->PictureFolderMView1;
        const QRect r = v->visualRect(v->Model()->index(1, 0));
        QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QCOMPARE(fForm->PageControl1->currentIndex(), 1);
        QCOMPARE(v->SelectedFiles(), QStringList{v->Model()->PathAt(1)});
        QTRY_VERIFY(!fForm->PreviewBusy());
        QCOMPARE(Plain(fForm->BTN_Verarbeitung->text()), QStringLiteral("1 Bilder ändern"));
    }

    void formatComboAndSaveOptionsButton() {
        QComboBox* c = fForm->CB_Dateiformat;
        const std::pair<int, bool> cases[] = {
            {0, false}, {1, true}, {8, true}, {9, false}, {15, true}, {16, true}};
        for (auto [index, enabled] : cases) {
            c->setCurrentIndex(index);
            QCOMPARE(fForm->OutputFormatIndex(), index);
            QCOMPARE(fForm->BTN_Speicheroptionen->isEnabled(), enabled);
        }
        c->setEditText(QStringLiteral("irgendwas"));
        QCOMPARE(fForm->OutputFormatIndex(), -1);
        QVERIFY(!fForm->BTN_Speicheroptionen->isEnabled());
    }

    // The "Mehr" section: every control starts at what changes nothing, reaches the settings
    // of the preview and the run, is counted on the button while changed and is remembered
    // across a restart.
    void moreControlsReachTheRunAndAreRemembered() {
        {
            TForm1& f = *fForm;
            TMoreBox& m = *f.GroupBoxMehr;
            std::optional<BatchSettings> s = f.CurrentSettings();
            QVERIFY(s);
            const BatchSettings start;
            QCOMPARE(s->NameTemplate, start.NameTemplate);
            QCOMPARE(s->MaxBytes, start.MaxBytes);
            QVERIFY(s->KeepDates == start.KeepDates && s->IfLarger == start.IfLarger);
            QCOMPARE(s->Sharpen, start.Sharpen);
            QVERIFY(s->Colour == start.Colour);
            QCOMPARE(Plain(f.BTN_Mehr->text()), QStringLiteral("Mehr"));
            QVERIFY(!m.SharpenAmount->isEnabled());

            m.NameTemplate->setText(QStringLiteral("{n:03}-{name}"));
            m.Sizes->setText(QStringLiteral(" 320x240:{name}-klein,800x600:{name}-mittel, "));
            m.MaxBytes->setText(QStringLiteral("300k"));
            m.KeepDates->setCurrentIndex(2);
            m.IfLarger->setCurrentIndex(1);
            m.Sharpen->setChecked(true);
            QVERIFY(m.SharpenAmount->isEnabled());
            QCOMPARE(m.SharpenAmount->value(), kDefaultSharpen);
            m.SharpenAmount->setValue(1.25);
            m.Colour->setCurrentIndex(1);
            m.MaxMemory->setText(QStringLiteral("512m"));
            s = f.CurrentSettings();
            QVERIFY(s);
            QCOMPARE(s->NameTemplate, std::string("{n:03}-{name}"));
            // The page's size first, then the further ones as typed.
            QVERIFY(s->Sizes == (std::vector<TOutputSize>{{1024, 768, ""},
                                                          {320, 240, "{name}-klein"},
                                                          {800, 600, "{name}-mittel"}}));
            QCOMPARE(s->MaxBytes, int64_t(300 * 1024));
            QVERIFY(s->KeepDates == TKeepDates::Exif);
            QVERIFY(s->IfLarger == TIfLarger::Copy);
            QCOMPARE(s->Sharpen, 1.25);
            QVERIFY(s->Colour == TColourChoice::Srgb);
            QCOMPARE(s->MaxMemory, int64_t(512) << 20);
            QCOMPARE(Plain(f.BTN_Mehr->text()), QStringLiteral("Mehr (8 geändert)"));
            QVERIFY(fErrors.isEmpty());
            QVERIFY(f.close());
        }
        fForm = std::make_unique<TForm1>();
        const std::optional<BatchSettings> s = fForm->CurrentSettings();
        QVERIFY(s);
        QCOMPARE(s->NameTemplate, std::string("{n:03}-{name}"));
        QCOMPARE(s->Sizes.size(), size_t(3));
        QCOMPARE(s->Sizes[2].NameTemplate, std::string("{name}-mittel"));
        QCOMPARE(fForm->GroupBoxMehr->MaxBytes->text(), QStringLiteral("300k"));
        QCOMPARE(s->MaxBytes, int64_t(300 * 1024));
        QVERIFY(s->KeepDates == TKeepDates::Exif && s->IfLarger == TIfLarger::Copy);
        QCOMPARE(s->Sharpen, 1.25);
        QVERIFY(s->Colour == TColourChoice::Srgb);
        QCOMPARE(fForm->GroupBoxMehr->MaxMemory->text(), QStringLiteral("512m"));
        QCOMPARE(s->MaxMemory, int64_t(512) << 20);
        QCOMPARE(Plain(fForm->BTN_Mehr->text()), QStringLiteral("Mehr (8 geändert)"));
        // Sharpening remembered as off keeps its amount for the next time it is ticked.
        fForm->GroupBoxMehr->Sharpen->setChecked(false);
        QVERIFY(fForm->close());
        fForm = std::make_unique<TForm1>();
        QCOMPARE(fForm->CurrentSettings()->Sharpen, 0.0);
        QCOMPARE(fForm->GroupBoxMehr->SharpenAmount->value(), 1.25);
    }

    // A template, a byte limit or a memory limit that cannot be used is said, naming the
    // control and the reason, before an output folder is asked for; nothing is run.
    void moreControlsRefuseBadValuesBeforeTheRun() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        SELECT_ALL_AND_GO_ON();
        int asked = 0;
        fForm->ChooseOutputFolder = [&] {
            ++asked;
            return fOutFolder;
        };
        struct TCase {
            const char* Template;
            const char* Bytes;
            const char* Sizes;
            const char* Control;
            const char* Reason;
            const char* Memory = "";
        };
        const TCase cases[] = {
            {"{name}-{breite}", "", "", "Namensvorlage", "{breite}"},
            {"../{name}", "", "", "Namensvorlage", "leave the output folder"},
            {"{name", "", "", "Namensvorlage", "{name"},
            {"", "0", "", "Höchste Dateigröße", "at least 1"},
            {"", "0k", "", "Höchste Dateigröße", "at least 1"},
            {"", "12 KB", "", "Höchste Dateigröße", "12 KB"},
            {"", "-5", "", "Höchste Dateigröße", "-5"},
            {"", "", "320x240, 0x0", "Zusätzliche Größen", "»0x0«"},
            {"", "", "320", "Zusätzliche Größen", "»320«"},
            {"", "", "320x240:{nope}", "Zusätzliche Größen", "{nope}"},
            // Named by the page's size's name: the command line's check of two sizes.
            {"", "", "320x240", "Zusätzliche Größen",
             "sizes 20x10 and 320x240 would give their outputs the same name"},
            {"{name}-k", "", "320x240:{name}-k", "Zusätzliche Größen", "the same name"},
            // The sizes --max-memory takes: digits with K, M, G or T.
            {"", "", "", "Speicher je Bild höchstens", "„0“ ist keine Größe", "0"},
            {"", "", "", "Speicher je Bild höchstens", "„4 GB“", "4 GB"},
            {"", "", "", "Speicher je Bild höchstens", "„-1G“", "-1G"},
            {"", "", "", "Speicher je Bild höchstens", "„1.5G“", "1.5G"},
            {"", "", "", "Speicher je Bild höchstens", "„99999999999T“", "99999999999T"},
        };
        fForm->NewWidth->setText(QStringLiteral("20"));
        fForm->NewHeight->setText(QStringLiteral("10"));
        for (const TCase& c : cases) {
            fErrors.clear();
            fForm->GroupBoxMehr->NameTemplate->setText(QString::fromUtf8(c.Template));
            fForm->GroupBoxMehr->MaxBytes->setText(QString::fromUtf8(c.Bytes));
            fForm->GroupBoxMehr->Sizes->setText(QString::fromUtf8(c.Sizes));
            fForm->GroupBoxMehr->MaxMemory->setText(QString::fromUtf8(c.Memory));
            QTest::mouseClick(fForm->BTN_Verarbeitung, Qt::LeftButton);
            QCOMPARE(fErrors.size(), 1);
            QVERIFY2(fErrors[0].startsWith(QString::fromUtf8(c.Control) + QStringLiteral(": ")),
                     qPrintable(fErrors[0]));
            QVERIFY2(fErrors[0].contains(QString::fromUtf8(c.Reason)), qPrintable(fErrors[0]));
            QCOMPARE(asked, 0);
            QCOMPARE(fForm->PageControl1->currentIndex(), 1);
            QVERIFY(!fForm->RunInProgress());
        }
        QVERIFY(QDir(fOutFolder).isEmpty());
    }

    // The section's choices shape the window's run: names from the template, JPEG files
    // within the byte limit, the sources' modification times, and an output larger than its
    // source left unwritten with the row saying so.
    void moreControlsShapeTheRun() {
        OPEN_WINDOW_ON({{"big.bmp", {400, 300}}, {"tiny.bmp", {4, 4}}});
        const QDateTime stamp(QDate(2021, 6, 5), QTime(14, 30, 0));
        for (const char* name : {"big.bmp", "tiny.bmp"}) {
            QFile f(Src(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(ofJPEG);
        TMoreBox& m = *fForm->GroupBoxMehr;
        m.NameTemplate->setText(QStringLiteral("{n}-{name}-{w}x{h}"));
        m.MaxBytes->setText(QStringLiteral("6k"));
        m.KeepDates->setCurrentIndex(1);
        m.IfLarger->setCurrentIndex(2);
        StartRunAndWait();
        QCOMPARE(Rows(), (QStringList{QStringLiteral("big.bmp|ok"),
                                      QStringLiteral("tiny.bmp|übersprungen, größer als das Original")}));
        const QFileInfo big(fOutFolder + QStringLiteral("/1-big-400x300.jpg"));
        QVERIFY(big.exists());
        QVERIFY2(big.size() <= 6 * 1024, qPrintable(QString::number(big.size())));
        QCOMPARE(QImage(big.filePath()).size(), QSize(400, 300));
        QCOMPARE(big.lastModified(), stamp);
        QCOMPARE(QDir(fOutFolder).entryList(QDir::Files), QStringList{big.fileName()});
        QVERIFY(fErrors.isEmpty());
    }

    // The memory limit of the section reaches the run: a picture that needs more is refused
    // before it is loaded, its row's reason naming the window's setting (in either
    // language), and the others are written.
    void memoryLimitRefusesLargerPicturesNamingTheSetting() {
        OPEN_WINDOW_ON({{"big.bmp", {400, 300}}, {"small.bmp", {8, 8}}});
        SELECT_ALL_AND_GO_ON();
        fForm->GroupBoxMehr->MaxMemory->setText(QStringLiteral("2K"));
        StartRunAndWait();
        QCOMPARE(Rows(), (QStringList{QStringLiteral("big.bmp|Fehler Dateizugriff: big.bmp"),
                                      QStringLiteral("small.bmp|ok")}));
        const QString reason = fForm->ListView1->topLevelItem(0)->text(2);
        QVERIFY2(reason.contains(QStringLiteral("more than the limit of 2048 bytes")) &&
                     reason.contains(QStringLiteral("mehr erlaubt „Speicher je Bild höchstens“ "
                                                    "unter „Mehr“")) &&
                     !reason.contains(QStringLiteral("--max-memory")),
                 qPrintable(reason));
        QCOMPARE(QDir(fOutFolder).entryList(QDir::Files), QStringList{QStringLiteral("small.bmp")});
        QVERIFY(fErrors.isEmpty());

        const QString library = QStringLiteral("needs 9 bytes (") +
                                QString::fromLatin1(kRaiseMaxImageBytes) +
                                QLatin1Char(')');
        fForm->SetLanguage(QStringLiteral("en"));
        QCOMPARE(fForm->GroupBoxMehr->WithWindowWords(library),
                 QStringLiteral("needs 9 bytes (raise it with “Memory per picture (e.g. 4G)” "
                                "under “More”)"));
        // Loading the first picture for the settings page keeps to the limit too.
        fForm->SetLanguage(QStringLiteral("de"));
        QTest::mouseClick(fForm->BTN_Neu, Qt::LeftButton);
        fErrors.clear();
        QTest::mouseClick(fForm->Alle_waehlen, Qt::LeftButton);
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fErrors.size(), 1);
        QVERIFY2(fErrors[0].contains(QStringLiteral("„Speicher je Bild höchstens“")),
                 qPrintable(fErrors[0]));
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
    }

    // Every button, check box, menu and labelled field has a keyboard mnemonic, no two of a
    // page (with the menu bar's) the same, in either language; each menu's entries have
    // theirs. Alt with the letter reaches the control.
    void mnemonicsOnePerControl() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        auto letter = [](const QString& Text) {
            const qsizetype i = Text.indexOf(QLatin1Char('&'));
            return i >= 0 && i + 1 < Text.size() ? Text[i + 1].toUpper() : QChar();
        };
        for (const QString& language : {QStringLiteral("de"), QStringLiteral("en")}) {
            fForm->SetLanguage(language);
            std::map<QChar, QString> menuBar;
            for (QAction* a : fForm->menuBar()->actions()) {
                const QChar l = letter(a->text());
                QVERIFY2(!l.isNull() && !menuBar.count(l), qPrintable(language + a->text()));
                menuBar[l] = a->text();
                std::set<QChar> entries;
                for (QAction* e : a->menu()->actions()) {
                    // Saved presets are listed by the names their users gave them.
                    if (e->isSeparator() || e->objectName().startsWith(QLatin1String("Preset_")))
                        continue;
                    const QChar el = letter(e->text());
                    QVERIFY2(!el.isNull() && entries.insert(el).second,
                             qPrintable(language + e->text()));
                }
            }
            for (QWidget* page : {fForm->TabSheet1, fForm->TabSheet2, fForm->TabSheet3}) {
                std::map<QChar, QString> used = menuBar;
                for (QWidget* w : page->findChildren<QWidget*>()) {
                    QString text;
                    if (auto* b = qobject_cast<QAbstractButton*>(w))
                        text = b->text();
                    else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
                        text = l->text();
                    else
                        continue;
                    if (w->objectName().startsWith(QLatin1String("qt_")) ||
                        (w->objectName().isEmpty() && !qobject_cast<QLabel*>(w)))
                        continue;
                    const QChar l = letter(text);
                    QVERIFY2(!l.isNull(), qPrintable(language + QLatin1Char(' ') + text));
                    QVERIFY2(!used.count(l), qPrintable(language + QLatin1Char(' ') + text +
                                                        QStringLiteral(" and ") + used[l]));
                    used[l] = text;
                }
            }
        }
        fForm->SetLanguage(QStringLiteral("de"));
        SELECT_ALL_AND_GO_ON();
        fForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        QTest::keyClick(fForm.get(), Qt::Key_M, Qt::AltModifier);
        QTRY_VERIFY(fForm->BTN_Mehr->isChecked() && fForm->GroupBoxMehr->isVisible());
        QVERIFY(!fForm->GroupBox1->isVisible());
        QTest::keyClick(fForm.get(), Qt::Key_F, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), fForm->GroupBoxMehr->Colour);
    }

    // Tab goes through each page's controls as they are read, the "Mehr" section's in place
    // of the group boxes while it is open.
    void tabWalksEachPageInOrder() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        fForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fForm.get()));
        // The names of the controls that Tab reaches from First, one round.
        auto walk = [](QWidget* First, int Steps) {
            QStringList names;
            First->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < Steps; ++i) {
                QWidget* w = QApplication::focusWidget();
                // A combo box or spin box hands its focus to the edit inside it.
                while (w && w->objectName().startsWith(QLatin1String("qt_"))) w = w->parentWidget();
                names << (w ? w->objectName() : QStringLiteral("(none)"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            return names;
        };
        const QStringList picking = {"IEFolderTree1", "PictureFolderMView1", "Alle_waehlen",
                                     "Keinen_waehlen", "BTN_Weiler_Vorschau"};
        QCOMPARE(walk(fForm->IEFolderTree1, picking.size() + 1), picking + picking.mid(0, 1));

        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(ofJPEG);  // "Speicheroptionen" enabled
        const QStringList settings = {
            "CB_Dateiformat", "BTN_Speicheroptionen", "NewWidth",  "NewHeight",
            "CB_Vergroessern", "CB_Verkleinern",     "CB_Seitenv", "CB_Graustufen",
            "CB_Sepia",       "CB_Negativ",          "CB_Drehen",  "CB_AlleSeiten",
            "BTN_Mehr",       "BTN_Zurueck",         "BTN_Verarbeitung"};
        QCOMPARE(walk(fForm->CB_Dateiformat, settings.size() + 1), settings + settings.mid(0, 1));
        QTest::mouseClick(fForm->BTN_Mehr, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), fForm->GroupBoxMehr->NameTemplate);
        fForm->GroupBoxMehr->Sharpen->setChecked(true);
        const QStringList more = {"E_Namensvorlage", "E_Groessen",   "E_Dateigroesse",
                                  "CB_Dateidatum",   "CB_Groesser",  "CB_Schaerfen",
                                  "SE_Schaerfe",     "CB_Farben",    "E_Speicher",
                                  "BTN_Mehr",
                                  "BTN_Zurueck",     "BTN_Verarbeitung"};
        QCOMPARE(walk(fForm->GroupBoxMehr->NameTemplate, more.size() + 1), more + more.mid(0, 1));
        // Closed again, the page's own group boxes are back.
        QTest::mouseClick(fForm->BTN_Mehr, Qt::LeftButton);
        QVERIFY(fForm->GroupBox1->isVisible() && !fForm->GroupBoxMehr->isVisible());
    }

    // A preset saved from the window is the command line's preset file (the library reads
    // it to the same settings), is listed by name in the presets menu, and loaded into a
    // window that starts from nothing gives back the same settings; a preset that cannot be
    // read is said with its line and key and changes nothing.
    void presetsRoundTrip() {
        TForm1& f = *fForm;
        f.NewWidth->setText(QStringLiteral("1600"));
        f.NewHeight->setText(QStringLiteral("1200"));
        f.CB_Verkleinern->setChecked(true);
        f.CB_Seitenv->setChecked(false);
        f.CB_Graustufen->setChecked(true);
        f.CB_Drehen->setChecked(false);
        f.CB_Dateiformat->setCurrentIndex(ofJPEG);
        f.SetSaveOptions({{QStringLiteral("JPEG_Quality"), QStringLiteral("75")},
                          {QStringLiteral("JPEG_Progressive"), QStringLiteral("true")}});
        f.Schnell1->setChecked(true);
        TMoreBox& m = *f.GroupBoxMehr;
        m.NameTemplate->setText(QStringLiteral("{name}-{w}"));
        m.Sizes->setText(QStringLiteral("320x240:{name}-klein, 800x600"));
        m.MaxBytes->setText(QStringLiteral("2M"));
        m.KeepDates->setCurrentIndex(1);
        m.IfLarger->setCurrentIndex(2);
        m.Sharpen->setChecked(true);
        m.SharpenAmount->setValue(0.8);
        m.Colour->setCurrentIndex(1);
        m.MaxMemory->setText(QStringLiteral("3G"));
        const std::optional<BatchSettings> saved = f.CurrentSettings();
        QVERIFY(saved);
        QCOMPARE(saved->MaxMemory, int64_t(3) << 30);

        // Saved under a name typed in answer to the question; the menu lists it.
        f.AskPresetName = [] { return QStringLiteral("Web & Mail"); };
        f.SavePreset1->trigger();
        const std::filesystem::path file = PresetFolder() / "Web & Mail.json";
        QVERIFY(std::filesystem::is_regular_file(file));
        TPreset read;
        QVERIFY(!LoadPreset(file, read));
        QVERIFY(SameBatchSettings(read.Batch, *saved));
        QVERIFY(read.OnClash == TClashPolicy::Number);  // as the window's run numbers them
        // Saved again under that name: replaced only when the answer is yes.
        QStringList asked;
        f.AskReplacePreset = [&](const QString& Name) {
            asked << Name;
            return false;
        };
        f.NewWidth->setText(QStringLiteral("800"));
        f.SavePreset1->trigger();
        QCOMPARE(asked, QStringList{QStringLiteral("Web & Mail")});
        QVERIFY(!LoadPreset(file, read));
        QCOMPARE(read.Batch.TargetWidth, 1600);
        QVERIFY(fErrors.isEmpty());

        // A window with nothing remembered loads it from the menu.
        ForgetSettings();
        fForm = std::make_unique<TForm1>();
        fForm->ShowError = [this](const QString& t) { fErrors << t; };
        fForm->ShowMessage = [this](const QString& t) { fMessages << t; };
        emit fForm->PresetMenu->aboutToShow();
        auto* entry = fForm->PresetMenu->findChild<QAction*>(QStringLiteral("Preset_Web & Mail"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Web && Mail"));  // shown with its "&"
        entry->trigger();
        const std::optional<BatchSettings> loaded = fForm->CurrentSettings();
        QVERIFY(loaded);
        QVERIFY(SameBatchSettings(*loaded, *saved));
        QCOMPARE(fForm->GroupBoxMehr->MaxMemory->text(), QStringLiteral("3G"));
        QVERIFY(fErrors.isEmpty() && fMessages.isEmpty());
        QCOMPARE(fForm->GroupBoxMehr->Sizes->text(), QStringLiteral("320x240:{name}-klein, 800x600"));

        // A preset written for the command line with a setting the window has no control for:
        // the rest is taken, and the window says which key it left. It has no sizes: the
        // further sizes stay beside the page's new width.
        {
            QFile cli(QString::fromStdString((PresetFolder() / "Druck.json").string()));
            QVERIFY(cli.open(QIODevice::WriteOnly));
            cli.write("{\n  \"width\": 3000,\n  \"filter\": \"mitchell\"\n}\n");
        }
        emit fForm->PresetMenu->aboutToShow();
        fForm->PresetMenu->findChild<QAction*>(QStringLiteral("Preset_Druck"))->trigger();
        QCOMPARE(fForm->NewWidth->text(), QStringLiteral("3000"));
        QCOMPARE(fMessages.size(), 1);
        QVERIFY2(fMessages[0].contains(QStringLiteral("filter")), qPrintable(fMessages[0]));
        QCOMPARE(fForm->GroupBoxMehr->Sizes->text(), QStringLiteral("320x240:{name}-klein, 800x600"));
        QVERIFY(fForm->CurrentSettings()->Sizes.front() == (TOutputSize{3000, 1200, ""}));

        // The command line's sizes: the first without a template of its own is the page's.
        {
            QFile cli(QString::fromStdString((PresetFolder() / "Drei.json").string()));
            QVERIFY(cli.open(QIODevice::WriteOnly));
            cli.write(R"({"sizes": ["640x480:{name}-m", "1920x1080", "200x200:{name}-s"]})");
        }
        emit fForm->PresetMenu->aboutToShow();
        fForm->PresetMenu->findChild<QAction*>(QStringLiteral("Preset_Drei"))->trigger();
        QCOMPARE(fForm->NewWidth->text(), QStringLiteral("1920"));
        QCOMPARE(fForm->NewHeight->text(), QStringLiteral("1080"));
        QCOMPARE(fForm->GroupBoxMehr->Sizes->text(),
                 QStringLiteral("640x480:{name}-m, 200x200:{name}-s"));

        // One that cannot be read: the library's message, the controls unchanged.
        {
            QFile bad(QString::fromStdString((PresetFolder() / "Kaputt.json").string()));
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write("{\n  \"width\": 640,\n  \"widht\": 480\n}\n");
        }
        emit fForm->PresetMenu->aboutToShow();
        fForm->PresetMenu->findChild<QAction*>(QStringLiteral("Preset_Kaputt"))->trigger();
        QCOMPARE(fErrors.size(), 1);
        QVERIFY2(fErrors[0].contains(QStringLiteral("line 3")) &&
                     fErrors[0].contains(QStringLiteral("widht")),
                 qPrintable(fErrors[0]));
        QCOMPARE(fForm->NewWidth->text(), QStringLiteral("1920"));

        // Names that cannot be file names in the presets folder are refused.
        for (const QString& name : {QStringLiteral("a/b"), QStringLiteral(".hidden")}) {
            fErrors.clear();
            fForm->AskPresetName = [name] { return name; };
            fForm->SavePreset1->trigger();
            QCOMPARE(fErrors.size(), 1);
        }
        QCOMPARE(ListPresets(PresetFolder()).size(), size_t(4));
    }

    // The preview and the run start from the same settings, read from the controls.
    void currentSettingsFollowTheControls() {
        TForm1& f = *fForm;
        f.NewWidth->setText(QStringLiteral("640"));
        f.NewHeight->setText(QStringLiteral(" 480 "));
        f.CB_Verkleinern->setChecked(true);
        f.CB_Seitenv->setChecked(false);
        f.CB_Sepia->setChecked(true);
        f.CB_Dateiformat->setCurrentIndex(5);
        f.OutputFolder = QStringLiteral("/tmp/ausgabe");
        f.SaveOptionSamplesPerPixel = 1;
        f.SaveOptionBitsPerSample = 4;
        f.SetSaveOptions({{QStringLiteral("PNG_Compression"), QStringLiteral("9")}});
        const std::optional<BatchSettings> s = f.CurrentSettings();
        QVERIFY(s);
        QCOMPARE(s->TargetWidth, 640);
        QCOMPARE(s->TargetHeight, 480);
        QVERIFY(s->ShrinkLarger && !s->EnlargeSmaller && !s->KeepAspect);
        QVERIFY(s->Sepia && !s->Grey && !s->Negative);
        QCOMPARE(s->OutputFormatIndex, 5);
        QCOMPARE(s->OutputFolder, std::filesystem::path("/tmp/ausgabe"));
        QCOMPARE(s->SaveOptionSamplesPerPixel, 1);
        QCOMPARE(s->SaveOptionBitsPerSample, 4);
        QCOMPARE(s->SaveOptions.size(), size_t(1));
        QCOMPARE(s->SaveOptions[0].Field, std::string("PNG_Compression"));
        QCOMPARE(s->SaveOptions[0].Value, std::string("9"));
        QCOMPARE(s->Jobs, 1);
        QVERIFY(!s->Fast);  // the exact output unless the menu choice is ticked
        QVERIFY(f.Schnell1->isCheckable());
        f.Schnell1->setChecked(true);
        QVERIFY(f.CurrentSettings()->Fast);
        f.Schnell1->setChecked(false);
        QVERIFY(s->AutoOrient);  // "Bilder nach EXIF drehen" is on at start
        f.CB_Drehen->setChecked(false);
        QVERIFY(!f.CurrentSettings()->AutoOrient);
        f.CB_Drehen->setChecked(true);
        QVERIFY(s->AllPages);  // "Alle Seiten und Bilder übernehmen" is on at start
        QCOMPARE(f.CB_AlleSeiten->parentWidget(), f.GroupBox3);
        f.CB_AlleSeiten->setChecked(false);
        QVERIFY(!f.CurrentSettings()->AllPages);
        f.CB_AlleSeiten->setChecked(true);
        QVERIFY(s->Files.empty());  // nothing selected
        QVERIFY(fErrors.isEmpty());
        // A size that is not an integer is reported, and there are no settings.
        f.NewHeight->setText(QStringLiteral("viele"));
        QVERIFY(!f.CurrentSettings());
        QCOMPARE(fErrors.size(), 1);
        QVERIFY(fErrors.first().contains(QStringLiteral("viele")));
    }

    // Every save-options dialog shows captions, not the parameters' value names, in either
    // language; each writable format is in the list, and every one with options offers them.
    void saveOptionsShowCaptions() {
        const QRegularExpression internal(QStringLiteral("\\b(io|iep)[A-Z0-9]"));
        QCOMPARE(fForm->CB_Dateiformat->itemText(ofWBMP), QStringLiteral("WBMP (Wireless Bitmap)"));
        QCOMPARE(fForm->CB_Dateiformat->itemText(ofWebP), QStringLiteral("WebP"));
        for (const QString& language : {QStringLiteral("de"), QStringLiteral("en")}) {
            fForm->SetLanguage(language);
            for (const QString& t : ShownTexts(fForm.get()))
                QVERIFY2(!internal.match(t).hasMatch(), qPrintable(t));
            for (int i = 1; i < fForm->CB_Dateiformat->count(); ++i) {
                TSaveOptionsDialog d(i, {}, 0, 0);
                for (const QString& t : ShownTexts(&d))
                    QVERIFY2(!internal.match(t).hasMatch(), qPrintable(language + ": " + t));
            }
        }
        fForm->SetLanguage(QStringLiteral("de"));
        // The captions the dialogs show, German and English.
        struct TCase {
            int Format;
            const char* Field;
            const char* Value;
            const char* German;
            const char* English;
        };
        const TCase cases[] = {
            {ofJPEG, "JPEG_CromaSubsampling", "ioJPEG_HIGH", "hoch (4:2:0)", "high (4:2:0)"},
            {ofJPEG, "JPEG_CromaSubsampling", "ioJPEG_MEDIUM", "mittel (4:2:2)", "medium (4:2:2)"},
            {ofJPEG, "JPEG_CromaSubsampling", "ioJPEG_NONE", "keine (4:4:4)", "none (4:4:4)"},
            {ofTIFF, "TIFF_Compression", "ioTIFF_LZW", "LZW", "LZW"},
            {ofTIFF, "TIFF_Compression", "ioTIFF_DEFLATE", "Deflate", "Deflate"},
            {ofTIFF, "TIFF_Compression", "ioTIFF_G4FAX", "CCITT Gruppe 4", "CCITT group 4"},
            {ofPDF, "PDF_PaperSize", "iepA4", "A4", "A4"},
            {ofPDF, "PDF_Compression", "ioPDF_G4FAX", "CCITT Gruppe 4", "CCITT group 4"},
            {ofPS, "PS_PaperSize", "iepAuto", "wie das Bild", "as the picture"},
            {ofPNG, "PNG_Filter", "ioPNG_FILTER_NONE", "keiner", "none"},
            {ofPCX, "PCX_Compression", "ioPCX_RLE", "RLE", "RLE"},
        };
        for (const char* language : {"de", "en"}) {
            fForm->SetLanguage(QString::fromLatin1(language));
            for (const TCase& c : cases) {
                TSaveOptionsDialog d(c.Format, {{c.Field, c.Value}}, 0, 0);
                auto* box = d.findChild<QComboBox*>(QString::fromLatin1(c.Field));
                QVERIFY2(box, c.Field);
                QCOMPARE(box->currentData().toString(), QString::fromLatin1(c.Value));
                QCOMPARE(box->currentText(),
                         QString::fromUtf8(*language == 'd' ? c.German : c.English));
            }
        }
        fForm->SetLanguage(QStringLiteral("de"));
        // HD Photo and WebP have their options now.
        for (int format : {int(ofHDP), int(ofWebP)}) {
            fForm->CB_Dateiformat->setCurrentIndex(format);
            QVERIFY(fForm->BTN_Speicheroptionen->isEnabled());
        }
        TSaveOptionsDialog hdp(ofHDP, {}, 0, 0);
        QVERIFY(hdp.findChild<QDoubleSpinBox*>(QStringLiteral("HDP_ImageQuality")));
        QVERIFY(hdp.findChild<QCheckBox*>(QStringLiteral("HDP_Lossless")));
    }

    void saveOptionsDialogKeepsOtherFormats() {
        TSaveOptionsDialog d(1, {{"PNG_Compression", "9"}}, 0, 0);
        auto* q = d.findChild<QSpinBox*>(QStringLiteral("JPEG_Quality"));
        QVERIFY(q);
        QCOMPARE(q->value(), 90);
        q->setValue(55);
        const auto opts = d.Options();
        QVERIFY(std::find(opts.begin(), opts.end(), TOptionSetting{"PNG_Compression", "9"}) !=
                opts.end());
        QVERIFY(std::find(opts.begin(), opts.end(), TOptionSetting{"JPEG_Quality", "55"}) !=
                opts.end());
        QCOMPARE(d.SamplesPerPixel(), 0);
        TSaveOptionsDialog bmp(2, {}, 1, 4);
        QCOMPARE(bmp.SamplesPerPixel(), 1);
        QCOMPARE(bmp.BitsPerSample(), 4);
    }

    // The TIFF entry offers every compression the writer keeps (each one offered is really
    // written: the writer leaves the compression it used in the parameters), and the JPEG
    // quality and Deflate level only while a compression that uses them is chosen.
    void saveOptionsDialogForTiff() {
        TSaveOptionsDialog d(7, {{"TIFF_Compression", "ioTIFF_LZW"}}, 0, 0);
        auto* compression = d.findChild<QComboBox*>(QStringLiteral("TIFF_Compression"));
        auto* quality = d.findChild<QSpinBox*>(QStringLiteral("TIFF_JPEGQuality"));
        auto* level = d.findChild<QSpinBox*>(QStringLiteral("TIFF_ZIPCompression"));
        QVERIFY(compression && quality && level);
        QCOMPARE(compression->currentText(), QStringLiteral("LZW"));
        QCOMPARE(compression->currentData().toString(), QStringLiteral("ioTIFF_LZW"));
        QCOMPARE(level->minimum(), 0);
        QCOMPARE(level->maximum(), 2);
        QCOMPARE(quality->maximum(), 100);
        QStringList offered;
        for (int i = 0; i < compression->count(); ++i)
            offered << compression->itemData(i).toString();
        QVERIFY(!offered.contains(QStringLiteral("ioTIFF_UNKNOWN")));
        QCOMPARE(offered.size(), 11);
        for (const QString& c : offered) {
            compression->setCurrentIndex(compression->findData(c));
            const bool jpeg = c.endsWith(QLatin1String("JPEG"));
            const bool zip =
                c == QLatin1String("ioTIFF_ZIP") || c == QLatin1String("ioTIFF_DEFLATE");
            QCOMPARE(quality->isEnabled(), jpeg);
            QCOMPARE(level->isEnabled(), zip);
            // Fax compressions take black-and-white pictures, the others colour.
            const bool fax = c.contains(QLatin1String("FAX")) || c.contains(QLatin1String("CCITT"));
            TIEBitmap picture(16, 8, fax ? ie1g : ie24RGB);
            TPictureIO io(picture);
            std::string error;
            QVERIFY(io.Params().SetFieldText("TIFF_Compression", c.toStdString(), error));
            if (fax) io.Params().BitsPerSample = 1, io.Params().SamplesPerPixel = 1;
            TIEMemoryStream out;
            QVERIFY2(io.SaveToStream(out, ioTIFF), qPrintable(c));
            std::string used;
            QVERIFY(io.Params().GetFieldText("TIFF_Compression", used));
            QCOMPARE(QString::fromStdString(used), c);
        }
        compression->setCurrentIndex(compression->findData(QStringLiteral("ioTIFF_DEFLATE")));
        level->setValue(2);
        const auto opts = d.Options();
        QVERIFY(std::find(opts.begin(), opts.end(), TOptionSetting{"TIFF_ZIPCompression", "2"}) !=
                opts.end());
        QVERIFY(std::find(opts.begin(), opts.end(),
                          TOptionSetting{"TIFF_Compression", "ioTIFF_DEFLATE"}) != opts.end());
    }

    void wholeRun() {
        OPEN_WINDOW_ON({{"a.bmp", {40, 30}},
                        {"b.bmp", {20, 10}},
                        {"c.bmp", {10, 10}},
                        {"broken.bmp", {10, 10}}});
        WriteBmp(fOutFolder + QStringLiteral("/b.bmp"), 5, 5);  // already there: skipped
        SELECT_ALL_AND_GO_ON();
        // Damaged after ">>Weiter" (which may have loaded it first): the run cannot read it.
        QFile bad(Src(QStringLiteral("broken.bmp")));
        QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write("BM\x10\x00 not really");
        bad.close();
        QTest::mouseClick(fForm->CB_Vergroessern, Qt::LeftButton);
        fForm->NewWidth->setText(QStringLiteral("100"));
        fForm->NewHeight->setText(QStringLiteral("100"));
        StartRunAndWait();
        QCOMPARE(fForm->PageControl1->currentIndex(), 2);
        QCOMPARE(fForm->OutputFolder, fOutFolder);
        // One row per file, in the order of the list.
        const QStringList rows = Rows();
        QCOMPARE(rows.size(), 4);
        auto* m = fForm->PictureFolderMView1->Model();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(rows[i].section(QLatin1Char('|'), 0, 0), QFileInfo(m->PathAt(i)).fileName());
        // Beside the status: the reason of a failure, the source's and the saved size.
        auto row = [&](const QString& Name) {
            const auto found = fForm->ListView1->findItems(Name, Qt::MatchExactly, 0);
            return found.size() == 1 ? found.first() : nullptr;
        };
        QVERIFY(row(QStringLiteral("broken.bmp")) && row(QStringLiteral("a.bmp")));
        QVERIFY(!row(QStringLiteral("broken.bmp"))->text(2).isEmpty());
        QVERIFY(row(QStringLiteral("broken.bmp"))
                    ->toolTip(1)
                    .contains(row(QStringLiteral("broken.bmp"))->text(2)));
        QVERIFY(row(QStringLiteral("a.bmp"))->text(2).isEmpty());
        const qint64 aBytes = QFileInfo(Src(QStringLiteral("a.bmp"))).size();
        QCOMPARE(row(QStringLiteral("a.bmp"))->text(3),
                 QStringLiteral("40x30, ") +
                     QLocale().formattedDataSize(aBytes, 1, QLocale::DataSizeSIFormat));
        const qint64 savedBytes = QFileInfo(fOutFolder + QStringLiteral("/a.bmp")).size();
        QCOMPARE(row(QStringLiteral("a.bmp"))->text(4),
                 QStringLiteral("100x75, ") +
                     QLocale().formattedDataSize(savedBytes, 1, QLocale::DataSizeSIFormat));
        QVERIFY(row(QStringLiteral("b.bmp"))->text(4).isEmpty());  // skipped: nothing saved
        QVERIFY(rows.contains(QStringLiteral("a.bmp|ok")));
        QVERIFY(rows.contains(QStringLiteral("c.bmp|ok")));
        QVERIFY(rows.contains(QStringLiteral("b.bmp|übersprungen, Datei vorhanden")));
        QVERIFY(rows.contains(QStringLiteral("broken.bmp|Fehler Dateizugriff: broken.bmp")));
        QCOMPARE(fForm->Label3->text(), QStringLiteral("4/4"));
        QCOMPARE(fForm->ProgressBar2->value(), 4);
        QVERIFY(fForm->BTN_Abbruch->isHidden() && !fForm->BTN_Ende->isHidden());
        QVERIFY(fErrors.isEmpty() && fMessages.isEmpty());
        // The written pictures, read back by the toolkit's own reader: enlarged into the box.
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/a.bmp")).size(), QSize(100, 75));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/c.bmp")).size(), QSize(100, 100));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/b.bmp")).size(), QSize(5, 5));
        QVERIFY(!QFile::exists(fOutFolder + QStringLiteral("/broken.bmp")));
        QVERIFY(!fForm->IE_Verarbeitung->Image().isNull());
        // "Weitere Dateien bearbeiten" goes back with the selection cleared.
        QTest::mouseClick(fForm->BTN_Neu, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        QCOMPARE(fForm->PictureFolderMView1->SelectedCount(), 0);
    }

    // The save-options dialog of the BMP entry: RLE compression and 256 colours chosen there
    // give ".rle" files written with 8-bit RLE.
    void saveOptionsReachTheRun() {
        OPEN_WINDOW_ON({{"a.bmp", {30, 20}}});
        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(2);
        QVERIFY(fForm->BTN_Speicheroptionen->isEnabled());
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto* d = qobject_cast<TSaveOptionsDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            seen = true;
            auto* compression = d->findChild<QComboBox*>(QStringLiteral("BMP_Compression"));
            auto* depth = d->findChild<QComboBox*>(QStringLiteral("Depth"));
            QVERIFY(compression && depth);
            compression->setCurrentIndex(compression->findData(QStringLiteral("ioBMP_RLE")));
            QCOMPARE(compression->currentText(), QStringLiteral("RLE"));
            depth->setCurrentText(QStringLiteral("256 Farben (8 Bit)"));
            d->accept();
        });
        QTest::mouseClick(fForm->BTN_Speicheroptionen, Qt::LeftButton);
        QVERIFY(seen);
        const auto& opts = fForm->SaveOptions();
        QVERIFY(std::find(opts.begin(), opts.end(),
                          TOptionSetting{"BMP_Compression", "ioBMP_RLE"}) != opts.end());
        QCOMPARE(fForm->SaveOptionSamplesPerPixel, 1);
        QCOMPARE(fForm->SaveOptionBitsPerSample, 8);
        StartRunAndWait();
        // The 30 x 20 test picture has 600 colours, which 8 bits cannot keep.
        QCOMPARE(Rows(), QStringList{QStringLiteral(
                             "a.bmp|ok \u2013 BMP: 600 colours reduced to a palette of 256")});
        QFile out(fOutFolder + QStringLiteral("/a.rle"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray head = out.read(34);
        QCOMPARE(int(uchar(head[28])), 8);  // bits per pixel
        QCOMPARE(int(uchar(head[30])), 1);  // BI_RLE8
        QCOMPARE(QImage(out.fileName(), "BMP").size(), QSize(30, 20));
    }

    // What a writer left out of a saved file follows the "ok" of its row: EXIF data set in
    // the save options but too large for a JPEG segment.
    void warningsFollowTheOkOfTheRow() {
        OPEN_WINDOW_ON({{"a.bmp", {30, 20}}});
        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(1);  // JPEG
        fForm->SetSaveOptions({{QStringLiteral("EXIF_HasEXIFData"), QStringLiteral("true")},
                               {QStringLiteral("EXIF_Artist"), QString(70000, QLatin1Char('a'))}});
        StartRunAndWait();
        const QStringList rows = Rows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].startsWith(QStringLiteral("a.bmp|ok – EXIF-Daten weggelassen: ")),
                 qPrintable(rows[0].left(100)));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/a.jpg")).size(), QSize(30, 20));
    }

    // Further sizes: the window's run gives the rows and files of the command line's run with
    // the same sizes (the page's size and the further ones as --size), byte for byte.
    void furtherSizesRunAsTheCommandLine() {
        OPEN_WINDOW_ON({{"a.bmp", {400, 300}}, {"b.bmp", {90, 120}}, {"b.dib", {50, 50}}});
        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(ofPNG);
        fForm->CB_Verkleinern->setChecked(true);
        fForm->NewWidth->setText(QStringLiteral("200"));
        fForm->NewHeight->setText(QStringLiteral("200"));
        fForm->GroupBoxMehr->Sizes->setText(QStringLiteral("64x64:{name}-klein, 100x100:{name}-{w}"));
        QCOMPARE(Plain(fForm->BTN_Mehr->text()), QStringLiteral("Mehr (1 geändert)"));
        StartRunAndWait();
        QVERIFY(fErrors.isEmpty());
        // Each file's outputs together, the largest first; b.dib numbered as b.bmp's later
        // namesake.
        const QStringList rows = Rows();
        QCOMPARE(rows.size(), 9);
        QCOMPARE(rows[0], QStringLiteral("a.bmp|ok"));
        QCOMPARE(rows[8], QStringLiteral("b.dib|ok – gespeichert als b-klein (2).png"));

        const QString cliOut = fDir->filePath(QStringLiteral("cli"));
        QVERIFY(QDir().mkpath(cliOut));
        QProcess cli;
        cli.start(QStringLiteral(TESSALY_CLI),
                  {QStringLiteral("batch"), QStringLiteral("--quiet"), QStringLiteral("--out"),
                   cliOut, QStringLiteral("--format"), QStringLiteral("png"),
                   QStringLiteral("--shrink"), QStringLiteral("--on-clash"),
                   QStringLiteral("number"), QStringLiteral("--size"), QStringLiteral("200x200"),
                   QStringLiteral("--size"), QStringLiteral("64x64:{name}-klein"),
                   QStringLiteral("--size"), QStringLiteral("100x100:{name}-{w}"),
                   Src(QStringLiteral("a.bmp")), Src(QStringLiteral("b.bmp")),
                   Src(QStringLiteral("b.dib"))});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QStringList cliRows = QString::fromUtf8(cli.readAllStandardOutput()).split(
            QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& r : cliRows) r.replace(QLatin1Char('\t'), QLatin1Char('|'));
        QStringList windowRows = rows;
        // The command line names the numbered file in the clash note on standard error.
        windowRows.replaceInStrings(QStringLiteral(" – gespeichert als b-klein (2).png"), QString());
        windowRows.replaceInStrings(QStringLiteral(" – gespeichert als b (2).png"), QString());
        windowRows.replaceInStrings(QStringLiteral(" – gespeichert als b-50 (2).png"), QString());
        QCOMPARE(windowRows, cliRows);
        const QStringList names = QDir(fOutFolder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names, QDir(cliOut).entryList(QDir::Files, QDir::Name));
        QCOMPARE(names.size(), 9);
        for (const QString& n : names) {
            QFile w(fOutFolder + QLatin1Char('/') + n), c(cliOut + QLatin1Char('/') + n);
            QVERIFY(w.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
            QVERIFY2(w.readAll() == c.readAll(), qPrintable(n));
        }
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/a-klein.png")).size(), QSize(64, 48));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/b.png")).size(), QSize(90, 120));
    }

    // Two sources with one output name: the later one gets a numbered name and its row says
    // so; a file already in the output folder is still never replaced.
    void clashingNamesAreNumbered() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}, {"a.dib", {30, 10}}, {"b.bmp", {8, 8}},
                        {"b.dib", {9, 9}}});
        WriteBmp(fOutFolder + QStringLiteral("/b.jpg"), 5, 5);  // there before the run
        SELECT_ALL_AND_GO_ON();
        fForm->CB_Dateiformat->setCurrentIndex(ofJPEG);
        StartRunAndWait();
        QCOMPARE(Rows(), (QStringList{QStringLiteral("a.bmp|ok"),
                                      QStringLiteral("a.dib|ok – gespeichert als a (2).jpg"),
                                      QStringLiteral("b.bmp|übersprungen, Datei vorhanden"),
                                      QStringLiteral("b.dib|ok – gespeichert als b (2).jpg")}));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/a.jpg")).size(), QSize(20, 10));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/a (2).jpg")).size(), QSize(30, 10));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/b.jpg"), "BMP").size(), QSize(5, 5));
        QCOMPARE(QImage(fOutFolder + QStringLiteral("/b (2).jpg")).size(), QSize(9, 9));
    }

    // Files and folders dropped from a file manager join the selection (a folder by its
    // pictures, those below it too when asked); what cannot be added is named with its reason.
    void dropAddsFilesAndFolders() {
        OPEN_WINDOW_ON({{"a.bmp", {8, 8}}});
        QDir(fDir->path()).mkpath(QStringLiteral("other"));
        QDir(fDir->path()).mkpath(QStringLiteral("drop/deeper"));
        const QString x = fDir->filePath(QStringLiteral("other/x.bmp"));
        const QString y = fDir->filePath(QStringLiteral("other/y.bmp"));
        const QString p2 = fDir->filePath(QStringLiteral("drop/p2.bmp"));
        const QString p10 = fDir->filePath(QStringLiteral("drop/p10.bmp"));
        const QString q = fDir->filePath(QStringLiteral("drop/deeper/q.bmp"));
        for (const QString& p : {x, y, p2, p10, q}) WriteBmp(p, 12, 8);
        const QString text = fDir->filePath(QStringLiteral("drop/readme.txt"));
        QFile t(text);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("not a picture\n");
        t.close();
        auto drop = [&](const QList<QUrl>& Urls) {
            QMimeData mime;
            mime.setUrls(Urls);
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(fForm.get(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                               Qt::NoModifier);
            QApplication::sendEvent(fForm.get(), &dropped);
            QVERIFY(dropped.isAccepted());
        };
        drop({QUrl::fromLocalFile(x), QUrl::fromLocalFile(y),
              QUrl::fromLocalFile(fDir->filePath(QStringLiteral("drop")))});
        TThumbnailView* v = fForm->PictureFolderMView1;
        QCOMPARE(v->SelectedFiles(), (QStringList{x, y, p2, p10}));
        QCOMPARE(fForm->Panel1->text(), SelectionCaption(4));
        QVERIFY(fMessages.isEmpty());
        // Dropped again with sub-folders: only what is new is added.
        fForm->Rekursiv1->setChecked(true);
        drop({QUrl::fromLocalFile(fDir->filePath(QStringLiteral("drop")))});
        QCOMPARE(v->SelectedFiles(), (QStringList{x, y, p2, p10, q}));
        QCOMPARE(v->Model()->rowCount(), 6);
        QVERIFY(fMessages.isEmpty());
        // What cannot be read says why, and changes nothing.
        drop({QUrl::fromLocalFile(text), QUrl::fromLocalFile(fDir->filePath("gone.bmp")),
              QUrl(QStringLiteral("https://example.org/a.jpg"))});
        QCOMPARE(v->SelectedCount(), 5);
        QCOMPARE(fMessages.size(), 1);
        QVERIFY2(fMessages[0].contains(QStringLiteral("readme.txt: kein Bild, das Tessaly lesen kann")),
                 qPrintable(fMessages[0]));
        QVERIFY(fMessages[0].contains(QStringLiteral("gone.bmp: nicht vorhanden")));
        QVERIFY(fMessages[0].contains(
            QStringLiteral("https://example.org/a.jpg: keine Datei auf diesem Rechner")));
        // The dropped pictures are the run's.
        QTest::mouseClick(fForm->BTN_Weiler_Vorschau, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 1);
        QTRY_VERIFY(!fForm->PreviewBusy());
        StartRunAndWait();
        QCOMPARE(Rows().size(), 5);
        QVERIFY(QFile::exists(fOutFolder + QStringLiteral("/q.bmp")));
    }

    // The folder dialog starts at the last output folder, makes a typed new folder; the
    // processing page names the folder and opens it.
    void outputFolderChosenNamedAndOpened() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        {
            TForm1 g;  // with its own dialog
            g.OutputFolder = fOutFolder;
            QString started;
            QTimer::singleShot(0, this, [&] {
                auto* d = qobject_cast<TOutputFolderDialog*>(QApplication::activeModalWidget());
                QVERIFY(d);
                started = d->directory().absolutePath();
                auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(QStringLiteral("neu"));
                d->accept();
            });
            const QString chosen = g.ChooseOutputFolder();
            QCOMPARE(started, QDir(fOutFolder).absolutePath());
            QCOMPARE(QDir(chosen).absolutePath(), QDir(fOutFolder + QStringLiteral("/neu")).absolutePath());
            QVERIFY(QDir(chosen).exists());
        }
        SELECT_ALL_AND_GO_ON();
        QString opened;
        fForm->OpenInFileManager = [&](const QString& Folder) { opened = Folder; };
        StartRunAndWait();
        QCOMPARE(fForm->OutputFolderLabel->toolTip(),
                 QStringLiteral("Ausgabeordner: ") + QDir::toNativeSeparators(fOutFolder));
        QVERIFY(fForm->OutputFolderLabel->isVisibleTo(fForm.get()));
        QVERIFY(fForm->BTN_OrdnerOeffnen->isEnabled());
        QCOMPARE(Plain(fForm->BTN_OrdnerOeffnen->text()), QStringLiteral("Ordner öffnen"));
        QTest::mouseClick(fForm->BTN_OrdnerOeffnen, Qt::LeftButton);
        QCOMPARE(opened, fOutFolder);
    }

    void folderChoiceCancelledStaysOnSettings() {
        OPEN_WINDOW_ON({{"a.bmp", {20, 10}}});
        SELECT_ALL_AND_GO_ON();
        fForm->ChooseOutputFolder = [] { return QString(); };
        QTest::mouseClick(fForm->BTN_Verarbeitung, Qt::LeftButton);
        QCOMPARE(fForm->PageControl1->currentIndex(), 1);
        QVERIFY(!fForm->RunInProgress());
        QVERIFY(fForm->BTN_Abbruch->isHidden() && !fForm->BTN_Ende->isHidden());
        QVERIFY(QDir(fOutFolder).isEmpty());
    }

    // Large pictures keep the run busy for a while per file; a timer on the window's thread
    // goes on firing all the time (far more often than once per file).
    void windowStaysResponsiveDuringRun() {
        const int n = 6;
        std::vector<std::pair<QString, QSize>> files;
        for (int i = 0; i < n; ++i)
            files.push_back({QStringLiteral("p%1.bmp").arg(i), {2000, 1500}});
        OPEN_WINDOW_ON(files);
        SELECT_ALL_AND_GO_ON();
        QTest::mouseClick(fForm->CB_Verkleinern, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy());
        int ticks = 0;
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (!fForm->RunInProgress()) return;
            if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.start();
            ++ticks;
        });
        ticker.start(5);
        QElapsedTimer clock;
        clock.start();
        StartRunAndWait();
        ticker.stop();
        qInfo("run of %d pictures of 2000 x 1500: %lld ms, %d timer ticks, longest gap %lld ms", n,
              clock.elapsed(), ticks, longestGap);
        QCOMPARE(fForm->ListView1->topLevelItemCount(), n);
        QVERIFY2(ticks >= n, qPrintable(QString::number(ticks)));
    }

    // "Abbruch" stops the run before the next file, with the message; what was written is
    // complete.
    void cancelStopsBeforeNextFile() {
        std::vector<std::pair<QString, QSize>> files;
        const int n = 16;
        for (int i = 0; i < n; ++i)
            files.push_back({QStringLiteral("p%1.bmp").arg(i), {1600, 1200}});
        OPEN_WINDOW_ON(files);
        SELECT_ALL_AND_GO_ON();
        QTest::mouseClick(fForm->CB_Verkleinern, Qt::LeftButton);
        QTRY_VERIFY(!fForm->PreviewBusy());
        fForm->NewWidth->setText(QStringLiteral("800"));
        fForm->NewHeight->setText(QStringLiteral("600"));
        QSignalSpy finished(fForm.get(), &TForm1::RunFinished);
        // "Abbruch" is pressed as soon as the first row shows, not at the next poll, so the
        // run cannot finish every file before the press.
        bool pressed = false;
        auto pressOnFirstRow =
            connect(fForm->ListView1->model(), &QAbstractItemModel::rowsInserted, this, [&] {
                if (pressed) return;
                pressed = true;
                QTest::mouseClick(fForm->BTN_Abbruch, Qt::LeftButton);
                QVERIFY(!fForm->BTN_Abbruch->isEnabled());
            });
        QTest::mouseClick(fForm->BTN_Verarbeitung, Qt::LeftButton);
        QVERIFY(fForm->RunInProgress());
        QVERIFY(finished.count() == 1 || finished.wait(120000));
        disconnect(pressOnFirstRow);
        QVERIFY(pressed);
        QCOMPARE(fMessages, QStringList{QStringLiteral("Verarbeitung abgebrochen")});
        // The rows are those of the first files in display order, each written in full.
        const int rows = fForm->ListView1->topLevelItemCount();
        QVERIFY2(rows >= 1 && rows < n, qPrintable(QString::number(rows)));
        auto* m = fForm->PictureFolderMView1->Model();
        for (int i = 0; i < rows; ++i) {
            const QString name = QFileInfo(m->PathAt(i)).fileName();
            QCOMPARE(fForm->ListView1->topLevelItem(i)->text(0), name);
            QCOMPARE(QImage(fOutFolder + QLatin1Char('/') + name).size(), QSize(800, 600));
        }
        QCOMPARE(QDir(fOutFolder).entryList(QDir::Files | QDir::Hidden).size(), rows);
        QVERIFY(fForm->BTN_Abbruch->isHidden() && !fForm->BTN_Neu->isHidden());
    }

    void closeDuringRunEndsAfterCurrentFile() {
        std::vector<std::pair<QString, QSize>> files;
        const int n = 12;
        for (int i = 0; i < n; ++i)
            files.push_back({QStringLiteral("q%1.bmp").arg(i), {1200, 900}});
        OPEN_WINDOW_ON(files);
        SELECT_ALL_AND_GO_ON();
        QSignalSpy finished(fForm.get(), &TForm1::RunFinished);
        // The window is closed as soon as the first row shows, while the run still works.
        bool closed = false;
        auto closeOnFirstRow =
            connect(fForm->ListView1->model(), &QAbstractItemModel::rowsInserted, this, [&] {
                if (closed) return;
                closed = true;
                QVERIFY(!fForm->close());  // refused while the run works
            });
        QTest::mouseClick(fForm->BTN_Verarbeitung, Qt::LeftButton);
        QVERIFY(finished.count() == 1 || finished.wait(120000));
        disconnect(closeOnFirstRow);
        QVERIFY(closed);
        QTRY_VERIFY(!fForm->isVisible());
        QVERIFY(fMessages.isEmpty());
        const QStringList written = QDir(fOutFolder).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(written.size() < n);
        for (const QString& w : written)
            QCOMPARE(QImage(fOutFolder + QLatin1Char('/') + w).size(), QSize(1200, 900));
    }

    // A folder of 2000 pictures opens at once and fills in; the loop keeps turning.
    // GIF, PCX, TGA, ICO, WBMP and a JPEG-compressed TIFF in the window: every one gets a
    // thumbnail, "keep the format" writes each in its own format, and each of the five formats
    // chosen in the list writes every picture in it.
    void rasterFormatsInTheWindow() {
        const std::filesystem::path corpus = TESSALY_CORPUS;
        const char* const kSources[] = {
            "gif/pillow/chi.gif",         "pcx/kimageformats/rgb.pcx",
            "tga/kimageformats/rgb.tga",  "ico/pillow/python.ico",
            "wbmp/qt/qt-logo-small.wbmp", "tiff/pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif"};
        QDir(fDir->path()).mkpath(QStringLiteral("src"));
        QStringList names;
        for (const char* rel : kSources) {
            const std::filesystem::path from = corpus / rel;
            if (!std::filesystem::exists(from)) QSKIP("corpus missing");
            // Distinct names: rgb.pcx and rgb.tga would both become rgb.gif.
            const QString name =
                QString::fromStdString(from.parent_path().parent_path().filename().string() + "-" +
                                       from.filename().string());
            QVERIFY(QFile::copy(QString::fromStdString(from.string()), Src(name)));
            names << name;
        }
        fForm->OpenFolder(fDir->filePath(QStringLiteral("src")));
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
        auto* m = fForm->PictureFolderMView1->Model();
        QTRY_COMPARE(m->rowCount(), int(names.size()));
        for (int r = 0; r < m->rowCount(); ++r)
            QTRY_VERIFY2_WITH_TIMEOUT(m->StateAt(r) == TThumbnailModel::tsReady,
                                      qPrintable(m->PathAt(r)), 30000);

        auto loads = [](const QString& Path) {
            TIEBitmap b;
            TPictureIO io(b);
            return io.LoadFromFile(Path.toStdString(), true) && !io.Aborting() && !b.IsEmpty();
        };
        const struct {
            int Index;
            const char* Extension;  // empty: each file's own
        } kRuns[] = {{0, ""}, {3, "gif"}, {4, "pcx"}, {6, "tga"}, {9, "ico"}, {10, "wbmp"}};
        for (const auto& run : kRuns) {
            fOutFolder = fDir->filePath(QStringLiteral("out%1").arg(run.Index));
            QDir().mkpath(fOutFolder);
            SELECT_ALL_AND_GO_ON();
            fForm->CB_Dateiformat->setCurrentIndex(run.Index);
            StartRunAndWait();
            const QStringList rows = Rows();
            QCOMPARE(rows.size(), names.size());
            for (const QString& name : names) {
                // "ok", followed by what a writer changed (an icon reduced to 256 x 256, the pages
                // a one-picture format left out).
                const bool saved = std::any_of(rows.begin(), rows.end(), [&](const QString& r) {
                    return r == name + QStringLiteral("|ok") ||
                           r.startsWith(name + QStringLiteral("|ok \u2013 "));
                });
                QVERIFY2(saved, qPrintable(rows.join(", ")));
                const QString out =
                    fOutFolder + QLatin1Char('/') +
                    (*run.Extension ? QFileInfo(name).completeBaseName() + QLatin1Char('.') +
                                          QLatin1String(run.Extension)
                                    : name);
                QVERIFY2(loads(out), qPrintable(out));
            }
            QTest::mouseClick(fForm->BTN_Neu, Qt::LeftButton);
            QCOMPARE(fForm->PageControl1->currentIndex(), 0);
        }
        QVERIFY(fErrors.isEmpty() && fMessages.isEmpty());
    }

    void largeFolderFillsIn() {
        QDir(fDir->path()).mkpath(QStringLiteral("many"));
        const QString folder = fDir->filePath(QStringLiteral("many"));
        WriteBmp(folder + QStringLiteral("/0000.bmp"), 48, 32);
        QFile first(folder + QStringLiteral("/0000.bmp"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray bytes = first.readAll();
        for (int i = 1; i < 2000; ++i) {
            QFile f(folder + QStringLiteral("/%1.bmp").arg(i, 4, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        fForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
        // The event loop's latency: the longest time between two turns of a 10 ms timer.
        int ticks = 0;
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.start();
            ++ticks;
        });
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        fForm->OpenFolder(folder);
        const qint64 listed = clock.elapsed();
        auto* m = fForm->PictureFolderMView1->Model();
        QCOMPARE(m->rowCount(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(m->ReadyCount() > 0, 30000);
        const qint64 firstThumb = clock.elapsed();
        const int ticksAtFirst = ticks;
        // Scrolling to the end brings the last pictures in, while the loop goes on turning.
        // (The view lays out a large folder in batches, so the end moves until it is done.)
        TThumbnailView* v = fForm->PictureFolderMView1;
        QTRY_VERIFY_WITH_TIMEOUT(
            (v->scrollTo(m->index(1999)), m->StateAt(1999) == TThumbnailModel::tsReady), 30000);
        qInfo(
            "2000 pictures: listed in %lld ms, first thumbnail after %lld ms, last one after "
            "scrolling at %lld ms, %d made, %d timer ticks meanwhile, longest gap between "
            "two ticks %lld ms",
            listed, firstThumb, clock.elapsed(), m->ReadyCount(), ticks, longestGap);
        // The loop keeps turning: the ticker fires again (a frozen window would never let it).
        QTRY_VERIFY_WITH_TIMEOUT(ticks > ticksAtFirst, 5000);
        // Only what was shown has been made.
        QVERIFY(m->ReadyCount() < 2000);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's remembered settings go to a folder of the test's own, never to the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TForm1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "form1_qtest.moc"
