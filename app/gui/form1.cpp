/*
 * Builds and drives the main window: a stack of three pages for picking pictures, for the settings
 * with a live preview, and for processing with a result list. The controls are created without
 * text, and RetranslateUi sets every text, so a change of language only repeats that call. The
 * first selected file is previewed on a worker thread. CurrentSettings turns the controls into
 * BatchSettings for RunBatch, which runs on a second worker whose callbacks come back as queued
 * calls. fRunInProgress, the atomic CancelRequested and both futures are shared by the handlers,
 * closeEvent and the destructor.
 */
#include "app/gui/form1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "app/batch/batch_plan.h"
#include "app/batch/file_pipeline.h"
#include "app/batch/output_formats.h"
#include "app/gui/bitmap_image.h"
#include "app/gui/descriptor_texts.h"
#include "app/gui/language.h"
#include "app/gui/more_box.h"
#include "app/gui/output_folder_dialog.h"
#include "app/gui/picture_loader.h"
#include "app/gui/picture_view.h"
#include "app/gui/run_adapter.h"
#include "app/gui/save_options_dialog.h"
#include "app/gui/slider_edit.h"
#include "app/gui/thumbnail_view.h"
#include "app/gui/visual_style.h"
#include "app/gui/window_presets.h"
#include "app/gui/window_settings.h"
#include "app/version.h"
#include "image/bitmap.h"

namespace tessaly {

namespace {


// Rounds to the nearest integer, halves to the even one.
int RoundHalfEven(double v) {
    // Example: 2.5 floors to 2 with diff 0.5, and 2 is even, so the result is 2; 3.5 gives 4. For
    // -2.5 the floor is -3, and -3 % 2 is -1, so the result is -2.
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5) return int(f) + 1;
    if (diff < 0.5) return int(f);
    return (int64_t(f) % 2 == 0) ? int(f) : int(f) + 1;
}

// The controls get their texts from TForm1::RetranslateUi.
QPushButton* MakeButton(const char* Name, QWidget* Parent, int X, int Y, int W, int H) {
    // Placed by fixed geometry inside Parent, which owns it through Qt's parent-child tree. The
    // object name lets findChild reach the control.
    auto* b = new QPushButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setGeometry(X, Y, W, H);
    return b;
}

QCheckBox* MakeCheck(const char* Name, QWidget* Parent, int X, int Y) {
    auto* c = new QCheckBox(Parent);
    c->setObjectName(QString::fromLatin1(Name));
    c->move(X, Y);
    return c;
}

// One entry of the size menu that opens from the width and height fields. Name becomes the
// action's object name, and Caption its text, shown untranslated.
struct TPreset {
    const char* Name;
    const char* Caption;
    int Width;
    int Height;
};
// Each action fills both fields at once; the settings then read them in the same way as typed
// values.
const TPreset kPresets[] = {
    {"N100x1001", "100x100", 100, 100},
    {"N250x2501", "250x250", 250, 250},
    {"N320x240431", "320x240 (4:3)", 320, 240},
    {"N500x5001", "500x500", 500, 500},
    {"N640x480431", "640x480 (4:3)", 640, 480},
    {"N1000x10001", "1000x1000", 1000, 1000},
    {"N1024x7681", "1024x768 (4:3)", 1024, 768},
    {"N1280x7201", "1280x720 (16:9, 720p)", 1280, 720},
    {"N1500x15001", "1500x1500", 1500, 1500},
    {"N1600x1200431", "1600x1200 (4:3)", 1600, 1200},
    {"N1920x1080169FullHD1", "1920x1080 (16:9, Full HD, 1080p)", 1920, 1080},
    {"N2000x20001", "2000x2000", 2000, 2000},
    {"N25601920431", "2560x1920 (4:3)", 2560, 1920},
    {"N3840x2160169UHD4k1", "3840x2160 (16:9, 2160p)", 3840, 2160},
};

}  // namespace

// Uses only its arguments and no widget. Example: width 816, progress bar 401 and Ende 163 give
// ProgressLeft 408 - 200 = 208 (200.5 rounds to even 200), AbbruchLeft 208 + 200 - 40 = 368, and
// EndeLeft 208 + 401 - 163 = 446.
TFormLayout ComputeFormLayout(int WindowWidth, int WindowHeight, int WeiterHeight,
                              int ProgressWidth, int EndeWidth) {
    TFormLayout l{};
    // The Weiter button's bottom sits 130 pixels above the bottom of the frame. FormResize keeps
    // its top from going above 84.
    l.WeiterTop = WindowHeight - WeiterHeight - 130;
    l.ProgressLeft = RoundHalfEven(WindowWidth / 2.0) - RoundHalfEven(ProgressWidth / 2.0);
    l.AbbruchLeft = l.ProgressLeft + RoundHalfEven(ProgressWidth / 2.0) - 40;
    l.NeuLeft = l.ProgressLeft;
    l.EndeLeft = l.ProgressLeft + ProgressWidth - EndeWidth;
    return l;
}

// ---------------------------------------------------------------------------------------

TForm1::TForm1(QWidget* Parent)
    : QMainWindow(Parent), fWorking(std::make_unique<TWorkingPicture>()) {
    // The handlers call the dialogs they need through the function members assigned below, before
    // any page is built.
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tessaly " TESSALY_VERSION));
    setFont(WindowFont());

    // The lambda reads PictureFolderMView1, which is only built further down. It is only called
    // from a click, after construction has finished.
    ChooseOutputFolder = [this] {
        // Where the last run wrote, else where the pictures are.
        QString start = OutputFolder;
        if (start.isEmpty() || !QDir(start).exists())
            start = PictureFolderMView1->Model()->Folder();
        return TOutputFolderDialog::Choose(this, start);
    };
    OpenInFileManager = [](const QString& Folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(Folder));
    };
    ShowError = [this](const QString& Text) {
        QMessageBox::critical(this, QStringLiteral("Tessaly"), Text);
    };
    ShowMessage = [this](const QString& Text) {
        QMessageBox::information(this, QStringLiteral("Tessaly"), Text);
    };
    AskPresetName = [this] {
        return QInputDialog::getText(this, tr("Voreinstellung speichern"),
                                     tr("Name der Voreinstellung:"));
    };
    AskReplacePreset = [this](const QString& Name) {
        return QMessageBox::question(
                   this, tr("Voreinstellung speichern"),
                   tr("Die Voreinstellung »%1« gibt es schon. Ersetzen?").arg(Name)) ==
               QMessageBox::Yes;
    };
    // On Accept the options, the samples per pixel and the bits per sample are all taken from the
    // dialog. A cancelled dialog changes nothing and returns false.
    RunSaveOptionsDialog = [this](int FormatIndex) {
        TSaveOptionsDialog dialog(FormatIndex, SaveOptions(), SaveOptionSamplesPerPixel,
                                  SaveOptionBitsPerSample, this);
        if (dialog.exec() != QDialog::Accepted) return false;
        SetSaveOptions(dialog.Options());
        SaveOptionSamplesPerPixel = dialog.SamplesPerPixel();
        SaveOptionBitsPerSample = dialog.BitsPerSample();
        return true;
    };

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    setStatusBar(StatusBar1);

    // Order matters. SetTabOrder needs the widgets of every page, RetranslateUi writes texts into
    // all of them, and FormCreate comes last so that the restored values win over the start
    // values.
    BuildMenu();
    BuildPickingPage();
    BuildSettingsPage();
    BuildProcessingPage();
    SetTabOrder();

    // Files and folders dropped anywhere onto the window join the selection.
    setAcceptDrops(true);

    // Client area 816 x 499 below the menu, or the screen where it is smaller (a small screen
    // or a large scale factor): the window never starts or stays larger than the screen.
    QSize size(816, 499 + menuBar()->sizeHint().height());
    // The minimum is bounded by the screen too, so setMinimumSize cannot push the window beyond
    // the screen.
    QSize minimum(700, 460);
    if (QScreen* s = screen()) {
        size = size.boundedTo(s->availableGeometry().size());
        minimum = minimum.boundedTo(s->availableGeometry().size());
    }
    resize(size);
    setMinimumSize(minimum);
    // Centres the window on the available area of the screen it is on.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

    // The language is installed before the texts are set, so RetranslateUi writes them in that
    // language from the start.
    ChooseLanguage();
    RetranslateUi();
    FormCreate();
}

// The worker tasks capture this and post queued calls to it, so the run is asked to stop, and both
// tasks are waited for before any member is destroyed.
TForm1::~TForm1() {
    CancelRequested = true;
    fRunFuture.waitForFinished();
    fPreviewFuture.waitForFinished();
}

void TForm1::BuildMenu() {
    FileMenu = menuBar()->addMenu(QString());
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    // Off by default: the default output is the exact one.
    Schnell1 = FileMenu->addAction(QString());
    Schnell1->setObjectName(QStringLiteral("Schnell1"));
    Schnell1->setCheckable(true);
    Schnell1->setChecked(false);
    // Folders dropped onto the window give the pictures of their sub-folders too.
    Rekursiv1 = FileMenu->addAction(QString());
    Rekursiv1->setObjectName(QStringLiteral("Rekursiv1"));
    Rekursiv1->setCheckable(true);
    Rekursiv1->setChecked(false);
    FileMenu->addSeparator();
    Beenden1 = FileMenu->addAction(QString());
    Beenden1->setObjectName(QStringLiteral("Beenden1"));
    connect(Beenden1, &QAction::triggered, this, &TForm1::Beenden1Click);

    // Saved settings, shared with the command line's --preset files.
    PresetMenu = menuBar()->addMenu(QString());
    PresetMenu->setObjectName(QStringLiteral("PresetMenu"));
    SavePreset1 = PresetMenu->addAction(QString());
    SavePreset1->setObjectName(QStringLiteral("SavePreset1"));
    // Preset actions work on the whole window. The menu is filled again each time it is about to
    // show, so presets saved since the last time appear.
    connect(SavePreset1, &QAction::triggered, this, [this] { SavePresetFromWindow(*this); });
    connect(PresetMenu, &QMenu::aboutToShow, this, [this] { FillPresetMenu(*this); });

    HelpMenu = menuBar()->addMenu(QString());
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    About1 = HelpMenu->addAction(QString());
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);

    // Each language by its own name, so that it can be found whatever the window speaks.
    LanguageMenu = menuBar()->addMenu(QString());
    LanguageMenu->setObjectName(QStringLiteral("LanguageMenu"));
    auto* languages = new QActionGroup(this);
    // Each action keeps its language code in data(). RetranslateUi compares that code with the
    // installed language to tick one action, and the exclusive QActionGroup keeps a single action
    // ticked.
    for (const QString& code : AvailableLanguages()) {
        QAction* a = LanguageMenu->addAction(QLatin1Char('&') + LanguageName(code));
        a->setObjectName(QStringLiteral("Language_") + code);
        a->setData(code);
        a->setCheckable(true);
        languages->addAction(a);
        connect(a, &QAction::triggered, this, [this, code] { SetLanguage(code); });
    }
}

void TForm1::BuildPickingPage() {
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* v = new QVBoxLayout(TabSheet1);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    Panel1 = new QLabel;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    v->addWidget(Panel1);

    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    v->addLayout(h, 1);

    fFolderModel = new QFileSystemModel(this);
    fFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    fFolderModel->setReadOnly(true);
    fFolderModel->setRootPath(QStringLiteral("/"));
    IEFolderTree1 = new QTreeView;
    IEFolderTree1->setObjectName(QStringLiteral("IEFolderTree1"));
    IEFolderTree1->setModel(fFolderModel);
    // Only the name column stays; the size, type and date columns of the file-system model are
    // hidden.
    for (int c = 1; c < fFolderModel->columnCount(); ++c) IEFolderTree1->hideColumn(c);
    IEFolderTree1->setHeaderHidden(true);
    IEFolderTree1->setFixedWidth(225);
    IEFolderTree1->setAnimated(true);
    h->addWidget(IEFolderTree1);

    PictureFolderMView1 = new TThumbnailView;
    PictureFolderMView1->setObjectName(QStringLiteral("PictureFolderMView1"));
    h->addWidget(PictureFolderMView1, 1);

    Panel2 = new QWidget;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedWidth(92);
    Alle_waehlen = MakeButton("Alle_waehlen", Panel2, 6, 6, 83, 25);
    Keinen_waehlen = MakeButton("Keinen_waehlen", Panel2, 6, 47, 83, 25);
    // 300 is only the starting place; FormResize moves this button by the height of the window.
    BTN_Weiler_Vorschau = MakeButton("BTN_Weiler_Vorschau", Panel2, 6, 300, 75, 81);
    BTN_Weiler_Vorschau->setProperty("accent", true);
    h->addWidget(Panel2);
    PageControl1->addWidget(TabSheet1);

    // The model sorts a folder's rows a little after listing it: the folder is scrolled into
    // view again after each listing and each sort.
    auto keepInView = [this] {
        // fTreeScrollTarget is set by OpenFolder and cleared three seconds later. While it is
        // empty, the user's own scrolling is left alone.
        if (fTreeScrollTarget.isEmpty()) return;
        const QModelIndex target = fFolderModel->index(fTreeScrollTarget);
        if (target.isValid()) IEFolderTree1->scrollTo(target, QAbstractItemView::PositionAtCenter);
    };
    connect(fFolderModel, &QFileSystemModel::directoryLoaded, this, keepInView);
    connect(fFolderModel, &QAbstractItemModel::layoutChanged, this, keepInView);
    // Choosing a folder in the tree, by hand or through OpenFolder's setCurrentIndex, shows its
    // pictures in the thumbnail view.
    connect(IEFolderTree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& Current) {
                if (Current.isValid())
                    PictureFolderMView1->SetFolder(fFolderModel->filePath(Current));
            });
    connect(Alle_waehlen, &QPushButton::clicked, this, &TForm1::Alle_waehlenClick);
    connect(Keinen_waehlen, &QPushButton::clicked, this, &TForm1::Keinen_waehlenClick);
    connect(BTN_Weiler_Vorschau, &QPushButton::clicked, this, &TForm1::BTN_Weiler_VorschauClick);
    connect(PictureFolderMView1, &TThumbnailView::SelectionChanging, this,
            &TForm1::PictureFolderMView1SelectionChanging);
    connect(PictureFolderMView1, &QAbstractItemView::doubleClicked, this,
            &TForm1::PictureFolderMView1DblClick);
}

void TForm1::BuildSettingsPage() {
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));

    GroupBox2 = new QGroupBox(TabSheet2);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 24, 401, 65);
    CB_Dateiformat = new QComboBox(GroupBox2);
    CB_Dateiformat->setObjectName(QStringLiteral("CB_Dateiformat"));
    // Editable, so that a format can be typed. NoInsert keeps typed text out of the list, and text
    // that matches no entry makes OutputFormatIndex return -1.
    CB_Dateiformat->setEditable(true);
    CB_Dateiformat->setInsertPolicy(QComboBox::NoInsert);
    // One empty item for each output format, in the same order. RetranslateUi writes the captions,
    // so item i always stands for WindowOutputFormats()[i].
    for (size_t i = 0; i < WindowOutputFormats().size(); ++i) CB_Dateiformat->addItem(QString());
    CB_Dateiformat->setGeometry(16, 24, 272, 23);
    // Wider than the original 51 pixels so that its caption can be read.
    BTN_Speicheroptionen = MakeButton("BTN_Speicheroptionen", GroupBox2, 296, 23, 95, 25);

    GroupBox1 = new QGroupBox(TabSheet2);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 95, 401, 153);
    NewWidth = new TSliderEdit(GroupBox1);
    NewWidth->setObjectName(QStringLiteral("NewWidth"));
    NewWidth->setGeometry(16, 32, 121, 21);
    NewWidthLabel = new QLabel(GroupBox1);
    NewWidth->AttachLabel(NewWidthLabel);
    NewHeight = new TSliderEdit(GroupBox1);
    NewHeight->setObjectName(QStringLiteral("NewHeight"));
    NewHeight->setGeometry(167, 32, 121, 21);
    NewHeightLabel = new QLabel(GroupBox1);
    NewHeight->AttachLabel(NewHeightLabel);
    for (TSliderEdit* e : {NewWidth, NewHeight}) e->SetRange(1, 5000);
    CB_Vergroessern = MakeCheck("CB_Vergroessern", GroupBox1, 16, 64);
    CB_Verkleinern = MakeCheck("CB_Verkleinern", GroupBox1, 16, 87);
    CB_Seitenv = MakeCheck("CB_Seitenv", GroupBox1, 16, 110);
    CB_Seitenv->setChecked(true);

    GroupBox3 = new QGroupBox(TabSheet2);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(16, 254, 401, 150);
    CB_Graustufen = MakeCheck("CB_Graustufen", GroupBox3, 16, 29);
    CB_Sepia = MakeCheck("CB_Sepia", GroupBox3, 16, 52);
    CB_Negativ = MakeCheck("CB_Negativ", GroupBox3, 16, 75);
    CB_Drehen = MakeCheck("CB_Drehen", GroupBox3, 16, 98);
    CB_Drehen->setChecked(true);  // photos come out upright unless asked otherwise
    CB_AlleSeiten = MakeCheck("CB_AlleSeiten", GroupBox3, 16, 121);
    CB_AlleSeiten->setChecked(true);  // every page of a document, every frame of an animation

    // The output controls beyond the page's own, where the three group boxes are while open.
    GroupBoxMehr = new TMoreBox(TabSheet2);
    // It takes the same place as the three group boxes; BTN_MehrClick swaps which of them are
    // visible.
    GroupBoxMehr->setGeometry(16, 24, 401, 380);
    GroupBoxMehr->hide();

    PictureView1 = new TPictureView(TabSheet2);
    PictureView1->setObjectName(QStringLiteral("PictureView1"));
    PictureView1->setGeometry(440, 22, 321, 225);
    BTN_Zurueck = MakeButton("BTN_Zurueck", TabSheet2, 440, 331, 75, 73);
    BTN_Verarbeitung = MakeButton("BTN_Verarbeitung", TabSheet2, 546, 331, 215, 73);
    BTN_Verarbeitung->setProperty("accent", true);
    BTN_Mehr = MakeButton("BTN_Mehr", TabSheet2, 440, 262, 161, 25);
    BTN_Mehr->setCheckable(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    for (const TPreset& p : kPresets) {
        QAction* a = PopupMenu1->addAction(QString::fromUtf8(p.Caption));
        a->setObjectName(QString::fromLatin1(p.Name));
        // Width and height are captured by value, so each action keeps its own pair of numbers.
        const int w = p.Width, hh = p.Height;
        connect(a, &QAction::triggered, this, [this, w, hh] {
            NewWidth->setText(QString::number(w));
            NewHeight->setText(QString::number(hh));
        });
    }
    NewWidth->SetPopupMenu(PopupMenu1);
    NewHeight->SetPopupMenu(PopupMenu1);
    PageControl1->addWidget(TabSheet2);

    connect(CB_Graustufen, &QCheckBox::clicked, this, &TForm1::CB_GraustufenClick);
    connect(CB_Sepia, &QCheckBox::clicked, this, &TForm1::CB_SepiaClick);
    connect(CB_Negativ, &QCheckBox::clicked, this, &TForm1::CB_NegativClick);
    connect(CB_Drehen, &QCheckBox::clicked, this, &TForm1::CB_DrehenClick);
    connect(CB_Seitenv, &QCheckBox::clicked, this, &TForm1::CB_SeitenvClick);
    connect(CB_Vergroessern, &QCheckBox::clicked, this, &TForm1::CB_VergroessernClick);
    connect(CB_Verkleinern, &QCheckBox::clicked, this, &TForm1::CB_VerkleinernClick);
    // A change of entry and a change of typed text both decide again whether the save-options
    // button is enabled.
    connect(CB_Dateiformat, &QComboBox::currentIndexChanged, this, [this] {
        CB_Dateiformat->lineEdit()->setCursorPosition(0);  // show the start of a long entry
        CB_DateiformatChange();
    });
    connect(CB_Dateiformat, &QComboBox::editTextChanged, this, &TForm1::CB_DateiformatChange);
    connect(BTN_Speicheroptionen, &QPushButton::clicked, this, &TForm1::BTN_SpeicheroptionenClick);
    connect(BTN_Zurueck, &QPushButton::clicked, this, &TForm1::BTN_ZurueckClick);
    connect(BTN_Verarbeitung, &QPushButton::clicked, this, &TForm1::BTN_VerarbeitungClick);
    connect(BTN_Mehr, &QPushButton::clicked, this, &TForm1::BTN_MehrClick);
    connect(GroupBoxMehr, &TMoreBox::Changed, this, &TForm1::ShowMoreCaption);
    // Sharpening and colours change what the preview shows.
    connect(GroupBoxMehr, &TMoreBox::PictureChanged, this, [this] {
        // Index 1 is the settings page. On the other pages the change only stays in the box until
        // the next preview.
        if (PageControl1->currentIndex() == 1) Vorschau();
    });
}

void TForm1::BuildProcessingPage() {
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    auto* v = new QVBoxLayout(TabSheet3);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    v->addLayout(h, 1);
    IE_Verarbeitung = new TPictureView;
    IE_Verarbeitung->setObjectName(QStringLiteral("IE_Verarbeitung"));
    h->addWidget(IE_Verarbeitung, 1);
    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setFixedWidth(377);
    // Datei, Status, reason of a failure, source size, saved size.
    ListView1->setColumnCount(5);
    ListView1->setColumnWidth(0, 150);
    ListView1->setColumnWidth(1, 200);
    for (int c = 2; c < 5; ++c) ListView1->setColumnWidth(c, 160);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAlternatingRowColors(true);
    h->addWidget(ListView1);

    Panel3 = new QWidget;
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(81);
    v->addWidget(Panel3);
    ProgressBar2 = new QProgressBar(Panel3);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setGeometry(216, 8, 401, 17);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    // The label lies over the bar, transparent, its text centred.
    Label3 = new QLabel(ProgressBar2);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAttribute(Qt::WA_TranslucentBackground);
    Label3->setAlignment(Qt::AlignCenter);
    // The label covers the bar's contents. BTN_VerarbeitungClick sets its geometry again at the
    // start of each run.
    Label3->setGeometry(ProgressBar2->contentsRect());
    BTN_Neu = MakeButton("BTN_Neu", Panel3, 216, 31, 161, 25);
    BTN_Ende = MakeButton("BTN_Ende", Panel3, 454, 31, 163, 25);
    BTN_Abbruch = MakeButton("BTN_Abbruch", Panel3, 376, 31, 75, 25);
    // Shown only while a run is going; SetRunButtons swaps it with BTN_Neu and BTN_Ende.
    BTN_Abbruch->hide();
    // Where the run writes, and a way to look there.
    OutputFolderLabel = new QLabel(Panel3);
    OutputFolderLabel->setObjectName(QStringLiteral("OutputFolderLabel"));
    OutputFolderLabel->setGeometry(216, 60, 401, 17);
    OutputFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BTN_OrdnerOeffnen = MakeButton("BTN_OrdnerOeffnen", Panel3, 623, 31, 110, 25);
    // ShowOutputFolder enables it once a run has chosen an output folder that exists.
    BTN_OrdnerOeffnen->setEnabled(false);
    PageControl1->addWidget(TabSheet3);
    connect(BTN_OrdnerOeffnen, &QPushButton::clicked, this,
            [this] { OpenInFileManager(OutputFolder); });

    connect(BTN_Neu, &QPushButton::clicked, this, &TForm1::BTN_NeuClick);
    connect(BTN_Ende, &QPushButton::clicked, this, &TForm1::BTN_EndeClick);
    connect(BTN_Abbruch, &QPushButton::clicked, this, &TForm1::BTN_AbbruchClick);
}

void TForm1::SetTabOrder() {
    using TChain = std::vector<QWidget*>;
    // Each chain links its widgets in pairs (A to B, B to C). No link joins the last widget of one
    // page to the first of the next.
    const std::vector<TChain> pages = {
        TChain{IEFolderTree1, PictureFolderMView1, Alle_waehlen, Keinen_waehlen, BTN_Weiler_Vorschau},
        TChain{CB_Dateiformat, BTN_Speicheroptionen, NewWidth, NewHeight, CB_Vergroessern,
         CB_Verkleinern, CB_Seitenv, CB_Graustufen, CB_Sepia, CB_Negativ, CB_Drehen,
         CB_AlleSeiten, GroupBoxMehr->NameTemplate, GroupBoxMehr->Sizes,
         GroupBoxMehr->MaxBytes, GroupBoxMehr->KeepDates,
         GroupBoxMehr->IfLarger, GroupBoxMehr->Sharpen, GroupBoxMehr->SharpenAmount,
         GroupBoxMehr->Colour, GroupBoxMehr->MaxMemory, BTN_Mehr, BTN_Zurueck, BTN_Verarbeitung},
        TChain{ListView1, BTN_Abbruch, BTN_Neu, BTN_Ende, BTN_OrdnerOeffnen}};
    for (const TChain& page : pages)
        for (size_t i = 1; i < page.size(); ++i) setTabOrder(page[i - 1], page[i]);
}

// ---------------------------------------------------------------------------------------

void TForm1::FormCreate() {
    PageControl1->setCurrentIndex(0);
    SaveOptionSamplesPerPixel = 0;
    SaveOptionBitsPerSample = 0;
    // Start size 1024 x 768, which RestoreWindow below may replace.
    NewHeight->setText(QStringLiteral("768"));
    NewWidth->setText(QStringLiteral("1024"));
    CB_Dateiformat->setCurrentIndex(0);
    CB_Dateiformat->lineEdit()->setCursorPosition(0);
    BTN_Speicheroptionen->setEnabled(false);
    // JPEG_Quality 90 is part of the working picture's start values.

    // What the last session left, over the start values.
    QString start = RestoreWindow(*this);
    // The start folder is the one the last session left, then the system's pictures folder, then
    // the home folder.
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
    OpenFolder(start);
}

void TForm1::OpenFolder(const QString& Folder) {
    // A path the model does not know gives an invalid index. The thumbnail view still switches to
    // that path further down.
    const QModelIndex i = fFolderModel->index(Folder);
    if (i.isValid()) {
        IEFolderTree1->setCurrentIndex(i);  // shows the folder through currentChanged
        // The folders above it open, so that it can be seen.
        for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) IEFolderTree1->expand(p);
        IEFolderTree1->expand(i);
        IEFolderTree1->scrollTo(i, QAbstractItemView::PositionAtCenter);
        // The tree lists folders in the background: rows above the folder that arrive later
        // push it down, so it is scrolled into view again as they come in, for a moment.
        fTreeScrollTarget = Folder;
        // The lambda captures Folder, so a later OpenFolder for another folder keeps its own
        // target; this timer only clears the target it set itself.
        QTimer::singleShot(3000, this, [this, Folder] {
            if (fTreeScrollTarget == Folder) fTreeScrollTarget.clear();
        });
    }
    // Skipped when currentChanged has already shown this folder, so that it is not listed twice.
    if (PictureFolderMView1->Model()->Folder() != Folder) PictureFolderMView1->SetFolder(Folder);
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    // The buttons are placed from the frame size on every resize, and again when the window is
    // shown.
    FormResize();
}

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    FormResize();
}

void TForm1::FormResize() {
    // The frame geometry includes the window's decoration, unlike the client area.
    const QRect frame = frameGeometry();
    const TFormLayout l =
        ComputeFormLayout(frame.width(), frame.height(), BTN_Weiler_Vorschau->height(),
                          ProgressBar2->width(), BTN_Ende->width());
    // The button never climbs onto the two buttons above it in a small window.
    BTN_Weiler_Vorschau->move(6, std::max(l.WeiterTop, 84));
    ProgressBar2->move(l.ProgressLeft, 8);
    BTN_Abbruch->move(l.AbbruchLeft, 31);
    BTN_Neu->move(l.NeuLeft, 31);
    BTN_Ende->move(l.EndeLeft, 31);
    // The open-folder button sits 6 pixels to the right of BTN_Ende.
    BTN_OrdnerOeffnen->move(l.EndeLeft + BTN_Ende->width() + 6, 31);
    OutputFolderLabel->move(l.ProgressLeft, 60);
}

void TForm1::ChooseLanguage() {
    // A saved code that no longer names an available language falls back to the language of the
    // system locale.
    QString code = OpenWindowSettings()->value(QStringLiteral("Language")).toString();
    if (!AvailableLanguages().contains(code)) code = LanguageForLocale(QLocale::system());
    if (code != InstalledLanguage()) InstallLanguage(code);
}

void TForm1::SetLanguage(const QString& Code) {
    // The choice is saved even when it is the language that is already installed.
    OpenWindowSettings()->setValue(QStringLiteral("Language"), Code);
    // Other windows hear of it through their LanguageChange event, which arrives later.
    if (Code != InstalledLanguage() && InstallLanguage(Code)) RetranslateUi();
}

QString TForm1::Language() const { return InstalledLanguage(); }

void TForm1::changeEvent(QEvent* Event) {
    // RetranslateUi only sets texts and states from the current values, so running it again after
    // SetLanguage's direct call repeats the same texts.
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QMainWindow::changeEvent(Event);
}

void TForm1::RetranslateUi() {
    FileMenu->setTitle(tr("&Datei"));
    Schnell1->setText(tr("&Schnell verkleinern (JPEG beim Laden verkleinern)"));
    Rekursiv1->setText(tr("&Unterordner einbeziehen (beim Ablegen von Ordnern)"));
    Beenden1->setText(tr("&Beenden"));
    PresetMenu->setTitle(tr("&Voreinstellungen"));
    SavePreset1->setText(tr("Voreinstellung &speichern …"));
    FillPresetMenu(*this);
    HelpMenu->setTitle(tr("&Hilfe"));
    About1->setText(tr("&Über Tessaly"));
    LanguageMenu->setTitle(tr("&Sprache"));
    // Ticks only the action whose stored code equals the installed language; the QVariant is
    // compared by its value.
    for (QAction* a : LanguageMenu->actions()) a->setChecked(a->data() == InstalledLanguage());

    // picking page
    if (fSelectionCounted)
        ShowSelectionCaption();
    else
        Panel1->setText(tr("Bitte wählen Sie die gewünschten Bilder"));
    Alle_waehlen->setText(tr("&alle wählen"));
    Keinen_waehlen->setText(tr("&keinen wählen"));
    BTN_Weiler_Vorschau->setText(tr(">>&Weiter"));

    // settings page
    GroupBox2->setTitle(tr("Datei speichern als"));
    // Read before the items get their new captions, while the edit text still matches an item
    // exactly. Text that matches no item gives -1 and stays as typed.
    const int format = OutputFormatIndex();
    const std::span<const TOutputFormat> formats = WindowOutputFormats();
    for (size_t i = 0; i < formats.size(); ++i)
        CB_Dateiformat->setItemText(int(i), DescriptorText(formats[i].Caption));
    if (format >= 0) {
        CB_Dateiformat->setCurrentIndex(format);
        CB_Dateiformat->setEditText(CB_Dateiformat->itemText(format));
        CB_Dateiformat->lineEdit()->setCursorPosition(0);
    }
    BTN_Speicheroptionen->setText(tr("Speicher&optionen"));
    GroupBox1->setTitle(tr("Abmessungen anpassen"));
    NewWidthLabel->setText(tr("Maximale B&reite"));
    NewHeightLabel->setText(tr("Ma&ximale Höhe"));
    // Labels and check boxes are placed by position and not by a layout, so each is sized to fit
    // its new text.
    for (QLabel* l : {NewWidthLabel, NewHeightLabel}) l->adjustSize();
    CB_Vergroessern->setText(tr("&kleinere Bilder vergrößern"));
    CB_Verkleinern->setText(tr("größere Bilder verk&leinern"));
    CB_Seitenv->setText(tr("Seitenverhältnisse &beibehalten"));
    GroupBox3->setTitle(tr("sonstiges"));
    CB_Graustufen->setText(tr("&Graustufen"));
    CB_Sepia->setText(tr("Sep&ia"));
    CB_Negativ->setText(tr("&Negativ"));
    CB_Drehen->setText(tr("Bilder nach &EXIF drehen"));
    CB_AlleSeiten->setText(tr("Alle Seiten und Bilder &übernehmen"));
    for (QCheckBox* c : {CB_Vergroessern, CB_Verkleinern, CB_Seitenv, CB_Graustufen, CB_Sepia,
                         CB_Negativ, CB_Drehen, CB_AlleSeiten})
        c->adjustSize();
    BTN_Zurueck->setText(tr("<< &zurück"));
    // Captions that contain counts are built by their own helpers, so the numbers survive a change
    // of language.
    ShowProcessCaption();
    GroupBoxMehr->RetranslateUi();
    ShowMoreCaption();
    BTN_Mehr->setToolTip(tr("Namensvorlage, zusätzliche Größen, Dateigröße, Dateidatum, größere "
                            "Ausgaben, Schärfen, Farben und Speicher je Bild; noch einmal gedrückt "
                            "zeigt es wieder die Abmessungen."));

    // processing page
    ListView1->setHeaderLabels({tr("Datei"), tr("Status"), tr("Grund"), tr("Quelle"),
                                tr("Gespeichert")});
    BTN_Neu->setText(tr("&Weitere Dateien bearbeiten"));
    BTN_Ende->setText(tr("Programm &beenden"));
    BTN_Abbruch->setText(tr("&Abbruch"));
    BTN_OrdnerOeffnen->setText(tr("&Ordner öffnen"));
    // For screen readers: what the lists hold.
    IEFolderTree1->setAccessibleName(tr("Ordner"));
    PictureFolderMView1->setAccessibleName(tr("Bilder im Ordner"));
    ListView1->setAccessibleName(tr("Ergebnis je Datei"));
    // ShowOutputFolder elides the text to the label's width, so it runs again with the new prefix.
    ShowOutputFolder();
}

void TForm1::ShowOutputFolder() {
    // A long path keeps its beginning and its end, with an ellipsis in the middle; the tool tip
    // holds the full path.
    const QString text = OutputFolder.isEmpty()
                             ? QString()
                             : tr("Ausgabeordner: %1").arg(QDir::toNativeSeparators(OutputFolder));
    OutputFolderLabel->setText(OutputFolderLabel->fontMetrics().elidedText(
        text, Qt::ElideMiddle, OutputFolderLabel->width()));
    OutputFolderLabel->setToolTip(text);
    // The button stays off until a run has chosen a folder that still exists.
    BTN_OrdnerOeffnen->setEnabled(!OutputFolder.isEmpty() && QDir(OutputFolder).exists());
}

void TForm1::ShowProcessCaption() {
    // fProcessCount is the number of selected files, as Vorschau last counted them.
    BTN_Verarbeitung->setText(fProcessCount > 0 ? tr("%1 Bilder &ändern").arg(fProcessCount)
                                                : tr("Bilder &ändern"));
}

void TForm1::ShowMoreCaption() {
    // The button says how many of the section's controls change something, so that a choice
    // made there (and remembered) is not forgotten while the section is closed.
    const int changed = GroupBoxMehr->ChangedCount();
    BTN_Mehr->setText(changed > 0 ? tr("&Mehr (%1 geändert)").arg(changed) : tr("&Mehr"));
}

void TForm1::BTN_MehrClick() {
    // BTN_Mehr is checkable: while it is checked, the extra box shows in place of the three group
    // boxes.
    const bool open = BTN_Mehr->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                       static_cast<QWidget*>(GroupBox3)})
        w->setVisible(!open);
    GroupBoxMehr->setVisible(open);
    // Focus moves into the box, so the keyboard starts at its first control.
    if (open) GroupBoxMehr->NameTemplate->setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowSelectionCaption() {
    // From here on, RetranslateUi shows the count instead of the plain prompt.
    fSelectionCounted = true;
    Panel1->setText(tr("Bitte wählen Sie die gewünschten Bilder (%1 gewählt)")
                        .arg(PictureFolderMView1->SelectedCount()));
}

void TForm1::Alle_waehlenClick() {
    PictureFolderMView1->SelectAll();
    ShowSelectionCaption();
}

void TForm1::Keinen_waehlenClick() {
    PictureFolderMView1->DeselectAll();
    ShowSelectionCaption();
}

// The argument is not used; the caption reads the count from the view.
void TForm1::PictureFolderMView1SelectionChanging(int) { ShowSelectionCaption(); }

void TForm1::PictureFolderMView1DblClick() { BTN_Weiler_VorschauClick(); }

// Only the first selected file is loaded into fWorking; it is the picture that the settings page
// previews.
void TForm1::BTN_Weiler_VorschauClick() {
    const QStringList files = PictureFolderMView1->SelectedFiles();
    if (files.isEmpty()) {
        ShowMessage(tr("Bitte wählen Sie zuerst mindestens ein Bild aus."));
        return;
    }
    QString error;
    // The load runs on this thread under a wait cursor, which is restored before any message box
    // appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = fWorking->Load(files.first(), CB_Drehen->isChecked(),
                                       GroupBoxMehr->MemoryLimit(), &error);
    QApplication::restoreOverrideCursor();
    // After a failed load the window stays on the picking page with the selection unchanged.
    if (!loaded) {
        ShowError(GroupBoxMehr->WithWindowWords(error));
        return;
    }
    PageControl1->setCurrentIndex(1);
    Vorschau();
}

void TForm1::ClearSelectionAndGoBack() {
    PictureFolderMView1->DeselectAll();
    ShowSelectionCaption();
    PageControl1->setCurrentIndex(0);
}

void TForm1::BTN_ZurueckClick() { ClearSelectionAndGoBack(); }

void TForm1::BTN_NeuClick() {
    // While a run is going, the selection and the page stay as they are.
    if (fRunInProgress) return;
    ClearSelectionAndGoBack();
}

// Both close paths go through closeEvent, which puts the close off while a run is going.
void TForm1::BTN_EndeClick() { close(); }

void TForm1::Beenden1Click() { close(); }

void TForm1::About1Click() {
    QMessageBox::about(this, tr("Über Tessaly"),
                       tr("Tessaly %1\n\nBilder stapelweise verkleinern, vergrößern und umwandeln.")
                           .arg(QStringLiteral(TESSALY_VERSION)));
}

// --- settings page ------------------------------------------------------------------------

void TForm1::CB_GraustufenClick() {
    // The three colour effects exclude one another: checking one clears the other two, and
    // unchecking one leaves the rest alone.
    if (CB_Graustufen->isChecked()) {
        CB_Sepia->setChecked(false);
        CB_Negativ->setChecked(false);
    }
    Vorschau();
}

void TForm1::CB_SepiaClick() {
    if (CB_Sepia->isChecked()) {
        CB_Graustufen->setChecked(false);
        CB_Negativ->setChecked(false);
    }
    Vorschau();
}

void TForm1::CB_NegativClick() {
    if (CB_Negativ->isChecked()) {
        CB_Sepia->setChecked(false);
        CB_Graustufen->setChecked(false);
    }
    Vorschau();
}

// The preview shows what the run will write: the picture is loaded again, turned upright by
// its recorded orientation or as stored.
void TForm1::CB_DrehenClick() {
    // A load error is reported, and the preview is still refreshed from whatever fWorking holds.
    const QStringList files = PictureFolderMView1->SelectedFiles();
    QString error;
    if (!files.isEmpty() && !fWorking->Load(files.first(), CB_Drehen->isChecked(),
                                            GroupBoxMehr->MemoryLimit(), &error))
        ShowError(GroupBoxMehr->WithWindowWords(error));
    Vorschau();
}

void TForm1::CB_SeitenvClick() { Vorschau(); }
void TForm1::CB_VergroessernClick() { Vorschau(); }
void TForm1::CB_VerkleinernClick() { Vorschau(); }

// Example: the typed text "PNG" is not the full caption of any item, so the index is -1.
int TForm1::OutputFormatIndex() const {
    // Typed text that matches no entry selects none.
    return CB_Dateiformat->findText(CB_Dateiformat->currentText(), Qt::MatchExactly);
}

void TForm1::CB_DateiformatChange() {
    BTN_Speicheroptionen->setEnabled(HasSaveOptions(OutputFormatIndex()));
}

void TForm1::BTN_SpeicheroptionenClick() {
    const int i = OutputFormatIndex();
    // Checked again here, so that a click never opens the dialog for a format without options.
    if (!HasSaveOptions(i)) return;
    RunSaveOptionsDialog(i);
}

// Example: " 800 " reads as 800 after trimming. "800px" or an empty field shows the message and
// returns false, and Value is then 0.
bool TForm1::ReadInt(TSliderEdit* Edit, int& Value) {
    bool ok = false;
    Value = Edit->text().trimmed().toInt(&ok);
    if (!ok) {
        ShowError(tr("'%1' ist kein gültiger ganzzahliger Wert").arg(Edit->text()));
        return false;
    }
    return true;
}

TIEBitmap& TForm1::WorkingBitmap() { return fWorking->Bitmap(); }

// The height is read before the width, and || stops at the first failure, so only one message box
// shows when both are bad.
std::optional<BatchSettings> TForm1::CurrentSettings() {
    BatchSettings s;
    if (!ReadInt(NewHeight, s.TargetHeight) || !ReadInt(NewWidth, s.TargetWidth))
        return std::nullopt;
    for (const QString& f : PictureFolderMView1->SelectedFiles())
        s.Files.emplace_back(f.toStdString());
    s.OutputFolder = OutputFolder.toStdString();
    s.KeepAspect = CB_Seitenv->isChecked();
    s.EnlargeSmaller = CB_Vergroessern->isChecked();
    s.ShrinkLarger = CB_Verkleinern->isChecked();
    s.Grey = CB_Graustufen->isChecked();
    s.Sepia = CB_Sepia->isChecked();
    s.Negative = CB_Negativ->isChecked();
    s.AutoOrient = CB_Drehen->isChecked();
    s.AllPages = CB_AlleSeiten->isChecked();
    s.OutputFormatIndex = OutputFormatIndex();
    s.SaveOptionSamplesPerPixel = SaveOptionSamplesPerPixel;
    s.SaveOptionBitsPerSample = SaveOptionBitsPerSample;
    s.SaveOptions = ToFieldSettings(fSaveOptions);
    s.Jobs = 1;           // one worker: the view shows each file as it is done, in list order
    s.SpareCores = true;  // with the resampler on a second thread beside it
    s.Fast = Schnell1->isChecked();
    // The extra box reads its own controls into s. A returned message means that a value there
    // cannot be used.
    if (const std::optional<QString> problem = GroupBoxMehr->ReadInto(s)) {
        ShowError(*problem);
        return std::nullopt;
    }
    return s;
}

void TForm1::ShowSettings(const BatchSettings& S) {
    // Only SplitSizes' Main size goes into the two fields. A format index outside the list, other
    // than -1, leaves the current entry selected.
    const TOutputSize main = SplitSizes(S).Main;
    NewWidth->setText(QString::number(main.Width));
    NewHeight->setText(QString::number(main.Height));
    CB_Vergroessern->setChecked(S.EnlargeSmaller);
    CB_Verkleinern->setChecked(S.ShrinkLarger);
    CB_Seitenv->setChecked(S.KeepAspect);
    CB_Graustufen->setChecked(S.Grey);
    CB_Sepia->setChecked(S.Sepia);
    CB_Negativ->setChecked(S.Negative);
    CB_Drehen->setChecked(S.AutoOrient);
    CB_AlleSeiten->setChecked(S.AllPages);
    // -1 keeps each source's format, as the list's first entry does.
    if (S.OutputFormatIndex >= 0 && S.OutputFormatIndex < CB_Dateiformat->count())
        CB_Dateiformat->setCurrentIndex(S.OutputFormatIndex);
    else if (S.OutputFormatIndex == -1)
        CB_Dateiformat->setCurrentIndex(0);
    // The save options go back as pairs of strings, the same shape that the dialog hands over.
    std::vector<std::pair<QString, QString>> options;
    for (const TFieldSetting& o : S.SaveOptions)
        options.emplace_back(QString::fromStdString(o.Field), QString::fromStdString(o.Value));
    SetSaveOptions(std::move(options));
    SaveOptionSamplesPerPixel = S.SaveOptionSamplesPerPixel;
    SaveOptionBitsPerSample = S.SaveOptionBitsPerSample;
    Schnell1->setChecked(S.Fast);
    GroupBoxMehr->Show(S);
    // Only the settings page refreshes now; elsewhere the next visit to that page does it.
    if (PageControl1->currentIndex() == 1) Vorschau();
}

// Refreshes the settings page's preview. The first selected file is processed on a worker, and the
// finished image comes back to this thread through FinishPreview.
void TForm1::Vorschau() {
    if (fPreviewBusy) {
        // Asked again while a refresh runs on a worker: refresh once more when it is done, so
        // the preview always ends up showing the current settings.
        fPreviewAgain = true;
        return;
    }
    fPreviewBusy = true;
    // The view is emptied and kept locked until FinishPreview unlocks it.
    PictureView1->Clear();
    PictureView1->LockPaint();
    // Each refresh takes a new ticket, and FinishPreview shows only the result of the latest one.
    const quint64 ticket = ++fPreviewTicket;
    const QStringList files = PictureFolderMView1->SelectedFiles();
    if (files.isEmpty()) {
        // With no selection the refresh finishes at once with a null image, through the same path
        // that clears fPreviewBusy.
        FinishPreview(ticket, QImage());
        return;
    }
    fProcessCount = int(files.size());
    ShowProcessCaption();
    // The first file goes through the run's own per-file pipeline up to the save. A size that
    // is not an integer is reported; the preview then shows the picture as loaded.
    const std::optional<BatchSettings> s = CurrentSettings();
    // With no usable settings, the worker only converts a copy of the loaded picture. With them,
    // it starts from an empty bitmap that PreviewFirstFile fills.
    auto picture = std::make_shared<TIEBitmap>();
    if (!s) picture->Assign(fWorking->Bitmap());
    // Example: a picture 9000 pixels wide gives step 9000/4096 = 2 and an image 4500 wide;
    // anything under 8192 pixels is converted at full size.
    const int maxSide = 2048;
    // The lambda shares the bitmap, copies the settings and captures this. The destructor and
    // closeEvent wait on fPreviewFuture, so this outlives the worker.
    fPreviewFuture = QtConcurrent::run([this, picture, s, ticket] {
        QImage image;
        try {
            std::string error;
            // When PreviewFirstFile fails, the image stays null and the view ends up empty.
            if (!s || PreviewFirstFile(*s, *picture, error))
                image = BitmapToQImage(*picture, maxSide);
        } catch (const std::exception&) {
            image = QImage();
        }
        // Queued, so that FinishPreview runs on the window's thread, where the widgets may be
        // touched.
        QMetaObject::invokeMethod(
            this, [this, ticket, image] { FinishPreview(ticket, image); }, Qt::QueuedConnection);
    });
}

void TForm1::FinishPreview(quint64 Ticket, const QImage& Image) {
    // A result whose ticket is not the latest is dropped.
    if (Ticket != fPreviewTicket) return;
    PictureView1->SetImage(Image);
    PictureView1->UnlockPaint();
    fPreviewBusy = false;
    // fPreviewCount and PreviewFinished let an observer count the finished refreshes.
    ++fPreviewCount;
    emit PreviewFinished();
    // A request that came in while busy runs now, once, however many requests came in.
    if (fPreviewAgain) {
        fPreviewAgain = false;
        Vorschau();
    }
}

// --- processing page ----------------------------------------------------------------------

void TForm1::SetRunButtons(bool Running) {
    // Abbruch is enabled again each time, because BTN_AbbruchClick and closeEvent disable it.
    BTN_Abbruch->setVisible(Running);
    BTN_Abbruch->setEnabled(true);
    BTN_Ende->setVisible(!Running);
    BTN_Neu->setVisible(!Running);
}

void TForm1::BTN_AbbruchClick() {
    // CancelRequested is atomic; the worker reads it through IsCancelled.
    CancelRequested = true;
    BTN_Abbruch->setEnabled(false);  // taken in; the run stops before the next file
}

void TForm1::BTN_VerarbeitungClick() {
    // A second click during a run is ignored.
    if (fRunInProgress) return;
    // A typed value that cannot be used is said before an output folder is asked for.
    if (!CurrentSettings()) return;
    // The list and the buttons are reset before the folder dialog, and set back if the dialog is
    // cancelled.
    ListView1->clear();
    SetRunButtons(true);
    CancelRequested = false;
    Label3->setGeometry(ProgressBar2->contentsRect());
    Label3->clear();

    // An empty answer means the dialog was cancelled; the window stays on the settings page.
    const QString folder = ChooseOutputFolder();
    if (folder.isEmpty()) {
        SetRunButtons(false);
        return;
    }
    OutputFolder = folder;
    ShowOutputFolder();
    PageControl1->setCurrentIndex(2);
    const QStringList files = PictureFolderMView1->SelectedFiles();
    // The bar counts files, and a maximum of at least 1 keeps its range valid when nothing is
    // selected.
    ProgressBar2->setMaximum(std::max<int>(1, int(files.size())));

    // Read again now that OutputFolder is set; the first read only checked the typed values.
    std::optional<BatchSettings> s = CurrentSettings();
    if (!s) {
        SetRunButtons(false);
        return;
    }
    // The settings are checked as the run would use them, and any message is shown as given.
    if (const std::optional<std::string> problem = ValidateBatchSettings(*s)) {
        ShowError(QString::fromStdString(*problem));
        SetRunButtons(false);
        return;
    }
    // Later sources that would get an earlier one's output name get numbered names
    // ("a (2).jpg"), as the command line's --on-clash number does.
    fNumberedRows.clear();
    // The clashes are found before NumberNameClashes renames them, so the later rows' indices can
    // be marked for AddRow's "saved as" note.
    for (const TNameClash& c : FindNameClashes(*s)) fNumberedRows.insert(c.Later);
    NumberNameClashes(*s);

    // Set only after every check has passed; EndRun clears it.
    fRunInProgress = true;
    const QSize viewSize = IE_Verarbeitung->size();
    // The processed pictures are shown at about the size of the view, and never below 256 pixels.
    const int maxSide = std::max(256, std::max(viewSize.width(), viewSize.height()));
    // The run works on a worker thread with its own pictures; what it reports comes back to
    // this thread as queued calls, in the order it happened, the end last.
    fRunFuture = QtConcurrent::run([this, settings = std::move(*s), maxSide] {
        // settings was moved into the lambda, so the worker owns its copy and later changes in the
        // window do not reach the run.
        BatchCallbacks cb;
        cb.IsCancelled = [this] { return CancelRequested.load(); };
        // The index is 0-based and is shown 1-based: index 2 of 12 shows as 3/12.
        cb.OnFileStarted = [this](size_t Index, size_t Count) {
            QMetaObject::invokeMethod(
                this,
                [this, Index, Count] {
                    ProgressBar2->setValue(int(Index) + 1);
                    Label3->setText(QString::number(Index + 1) + QLatin1Char('/') +
                                    QString::number(Count));
                },
                Qt::QueuedConnection);
        };
        // Outcome is copied into the queued lambda, which runs later on the window's thread.
        cb.OnRow = [this](size_t Index, const FileOutcome& Outcome) {
            QMetaObject::invokeMethod(
                this, [this, Index, Outcome] { AddRow(Index, Outcome); }, Qt::QueuedConnection);
        };
        // Runs on the worker: the conversion and the smooth scaling happen there, and only the
        // finished image crosses to the window's thread.
        cb.OnProcessed = [this, maxSide](size_t, const TIEBitmap& Picture) {
            QImage image = BitmapToQImage(Picture, maxSide);
            // BitmapToQImage only samples down to at least twice maxSide, so the result can still
            // be larger: 4000 wide with maxSide 800 gives step 2 and 2000, which is then scaled to
            // 800.
            if (image.width() > maxSide || image.height() > maxSide)
                image =
                    image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QMetaObject::invokeMethod(
                this, [this, image] { IE_Verarbeitung->SetImage(image); }, Qt::QueuedConnection);
        };
        TBatchEnd end;
        QString error;
        try {
            const BatchResult r = RunBatch(settings, cb);
            end = r.End;
            error = QString::fromStdString(r.ErrorMessage);
            // A failed run's message is prefixed with the file's name when that name is known.
            if (end == TBatchEnd::Failed && !r.ErrorFile.empty())
                error = QString::fromStdString(r.ErrorFile) + QStringLiteral(": ") + error;
            // %n picks the plural form from NotTried. SystemReason is translated through the
            // descriptor texts, where the system's reasons are listed.
            if (end == TBatchEnd::Stopped)
                error = tr("Verarbeitung angehalten: %1 konnte nicht gespeichert werden (%2); "
                           "%n Datei(en) nicht versucht",
                           nullptr, int(r.NotTried))
                            .arg(QString::fromStdString(r.ErrorFile),
                                 DescriptorText(r.SystemReason));
        } catch (const std::exception& e) {
            // An exception out of RunBatch is reported like a failed run, so EndRun still comes
            // and clears fRunInProgress.
            end = TBatchEnd::Failed;
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, end, error] { EndRun(int(end), error); }, Qt::QueuedConnection);
    });
}

namespace {

// "640x480, 52 KB": a picture's size in pixels and bytes, what of it is known.
QString SizeText(int Width, int Height, int64_t Bytes) {
    // Example: 640, 480 and 52000 bytes give "640x480" followed by the byte count in SI units with
    // one decimal. A size that is not positive, or a negative byte count, is left out, and with
    // neither known the text is empty.
    QStringList parts;
    if (Width > 0 && Height > 0) parts << QStringLiteral("%1x%2").arg(Width).arg(Height);
    if (Bytes >= 0) parts << QLocale().formattedDataSize(Bytes, 1, QLocale::DataSizeSIFormat);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// Builds one result row from a file's outcome. The status gathers the numbered name, the warnings
// and the run notices; a failure adds a reason; the source and saved sizes follow. Every column
// carries one tool tip with all of these.
void TForm1::AddRow(size_t Index, const FileOutcome& Outcome) {
    const QString name = QString::fromStdString(Outcome.FileName);
    QString status;
    switch (Outcome.Status) {
        case TFileStatus::Saved:
            status = tr("ok");
            break;
        case TFileStatus::SkippedExists:
            status = tr("übersprungen, Datei vorhanden");
            break;
        case TFileStatus::SkippedLarger:
            status = tr("übersprungen, größer als das Original");
            break;
        case TFileStatus::LoadFailed:
            status = tr("Fehler Dateizugriff: %1").arg(name);
            break;
        case TFileStatus::SaveFailed:
            status = tr("Fehler beim Speichern: %1").arg(name);
            if (!Outcome.SystemReason.empty())
                status += QStringLiteral(": ") + DescriptorText(Outcome.SystemReason);
            break;
    }
    // A later source whose output name an earlier one has was given a numbered name.
    if (Outcome.Status == TFileStatus::Saved && fNumberedRows.count(Index))
        status += QStringLiteral(" – ") +
                  tr("gespeichert als %1")
                      .arg(QString::fromStdString(Outcome.OutputPath.filename().string()));
    // Warnings of a saved file follow its "ok" in the same column.
    for (const std::string& w : Outcome.Warnings)
        status += QStringLiteral(" – ") + GroupBoxMehr->WithWindowWords(QString::fromStdString(w));
    // Run notices are added as given, without the window's own wording.
    for (const std::string& n : Outcome.RunNotices)
        status += QStringLiteral(" – ") + QString::fromStdString(n);
    // Only the two failure statuses get a reason; a skipped file shows none.
    const bool failed =
        Outcome.Status == TFileStatus::LoadFailed || Outcome.Status == TFileStatus::SaveFailed;
    // The reason of a failed file: its own column, and the tool tip of the row.
    // A picture over the memory limit: the reason names the window's setting for it.
    const QString reason =
        failed ? GroupBoxMehr->WithWindowWords(QString::fromStdString(Outcome.Error)) : QString();
    const QString source = SizeText(Outcome.SourceWidth, Outcome.SourceHeight, Outcome.SourceBytes);
    // The saved column stays empty unless the file was saved.
    const QString saved =
        Outcome.Status == TFileStatus::Saved
            ? SizeText(Outcome.OutputWidth, Outcome.OutputHeight, Outcome.OutputBytes)
            : QString();
    auto* item = new QTreeWidgetItem(QStringList{name, status, reason, source, saved});
    QString tip = status;
    if (!reason.isEmpty()) tip += QLatin1Char('\n') + reason;
    if (!source.isEmpty()) tip += QLatin1Char('\n') + tr("Quelle: %1").arg(source);
    if (!saved.isEmpty()) tip += QLatin1Char('\n') + tr("Gespeichert: %1").arg(saved);
    // Every column gets the same tip, so hovering anywhere in the row shows the whole outcome.
    for (int c = 0; c < item->columnCount(); ++c) item->setToolTip(c, tip);
    // Rows follow the list order of the run.
    ListView1->addTopLevelItem(item);
    // Keeps the newest row in view as results arrive.
    ListView1->scrollToItem(item);
}

void TForm1::EndRun(int End, const QString& Error) {
    // Cleared before any message box, which runs its own event loop while it is open.
    fRunInProgress = false;
    // A cancel started by closing the window shows no message; the window closes at the end
    // instead.
    if (End == int(TBatchEnd::Cancelled) && !fCloseAfterRun)
        ShowMessage(tr("Verarbeitung abgebrochen"));
    else if (End == int(TBatchEnd::Failed) || End == int(TBatchEnd::Stopped))
        ShowError(Error);
    SetRunButtons(false);
    emit RunFinished();
    // The close that closeEvent put off happens now. fRunInProgress is already false, so
    // closeEvent accepts it.
    if (fCloseAfterRun) close();
}

// --- drops ----------------------------------------------------------------------------------

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    // No drop is accepted while a run is going.
    if (!fRunInProgress && Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* Event) {
    if (!fRunInProgress && Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    if (fRunInProgress || !Event->mimeData()->hasUrls()) return;
    Event->acceptProposedAction();
    AddDropped(Event->mimeData()->urls());
}

// With Rekursiv1 checked, the batch's ExpandInputs lists the sub-folders' pictures too, in its own
// order. Otherwise only the folder's own files that IsReadablePicture accepts are listed, sorted
// with NaturalCompare.
QStringList TForm1::PicturesInFolder(const QString& Folder) const {
    QStringList out;
    if (Rekursiv1->isChecked()) {
        for (const std::filesystem::path& p :
             ExpandInputs({std::filesystem::path(Folder.toStdString())}, true).Files)
            out << QString::fromStdString(p.string());
        return out;
    }
    // The pictures in the folder itself, by name as the thumbnail view lists them.
    QFileInfoList entries = QDir(Folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& A, const QFileInfo& B) {
        return NaturalCompare(A.fileName(), B.fileName()) < 0;
    });
    for (const QFileInfo& fi : entries)
        if (IsReadablePicture(fi.absoluteFilePath().toStdString())) out << fi.absoluteFilePath();
    return out;
}

// Each URL either adds pictures or adds a line to the refused list. The accepted files are
// selected together after the loop, and all refusals show in one message.
void TForm1::AddDropped(const QList<QUrl>& Urls) {
    QStringList files;
    QStringList refused;  // "name: why"
    for (const QUrl& url : Urls) {
        if (!url.isLocalFile()) {
            refused << tr("%1: keine Datei auf diesem Rechner").arg(url.toDisplayString());
            continue;
        }
        const QFileInfo fi(url.toLocalFile());
        const QString name = QDir::toNativeSeparators(fi.absoluteFilePath());
        if (!fi.exists()) {
            refused << tr("%1: nicht vorhanden").arg(name);
        } else if (fi.isDir()) {
            // A folder gives all its readable pictures; if there are none, the folder is refused
            // with a reason of its own.
            const QStringList pictures = PicturesInFolder(fi.absoluteFilePath());
            if (pictures.isEmpty())
                refused << tr("%1: keine lesbaren Bilder im Ordner").arg(name);
            files << pictures;
        } else if (!fi.isFile()) {
            refused << tr("%1: keine gewöhnliche Datei").arg(name);
        } else if (!IsReadablePicture(fi.absoluteFilePath().toStdString())) {
            refused << tr("%1: kein Bild, das Tessaly lesen kann").arg(name);
        } else {
            files << fi.absoluteFilePath();
        }
    }
    if (!files.isEmpty()) {
        // The picking page is shown, so that the new selection can be seen.
        PageControl1->setCurrentIndex(0);
        PictureFolderMView1->AddAndSelect(files);
        ShowSelectionCaption();
    }
    if (!refused.isEmpty())
        ShowMessage(tr("Nicht hinzugefügt:") + QLatin1Char('\n') + refused.join(QLatin1Char('\n')));
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (fRunInProgress) {
        // End the run after the file being worked on; the window closes when it has
        // stopped, so no output file is left half written.
        CancelRequested = true;
        fCloseAfterRun = true;
        BTN_Abbruch->setEnabled(false);
        // Ignoring the event keeps the window open; EndRun calls close again once the run has
        // ended.
        Event->ignore();
        return;
    }
    // A preview worker may still be using this; it finishes before the window's state is saved.
    fPreviewFuture.waitForFinished();
    // Saves the window state that RestoreWindow reads back in FormCreate at the next start.
    RememberWindow(*this);
    Event->accept();
}

}  // namespace tessaly
