// TForm1: the main window, a three-page wizard (pick pictures, settings, processing).
#pragma once

#include <QFuture>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/batch/batch_run.h"

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace tessaly {

class TIEBitmap;
class TMoreBox;
class TPictureView;
class TSliderEdit;
class TThumbnailView;
class TWorkingPicture;

// Positions that the window's layout rule computes from the outer window size.
struct TFormLayout {
    int WeiterTop;
    int ProgressLeft;
    int AbbruchLeft;
    int NeuLeft;
    int EndeLeft;
};
TFormLayout ComputeFormLayout(int WindowWidth, int WindowHeight, int WeiterHeight,
                              int ProgressWidth, int EndeWidth);

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // --- controls (names as the window's design gives them) ---------------------------
    QStackedWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QStatusBar* StatusBar1;
    QMenu* FileMenu;
    // Checkable: shrink JPEG sources while loading (the command line's --fast).
    QAction* Schnell1;
    // Checkable: a folder dropped onto the window gives the pictures below it, not only in it.
    QAction* Rekursiv1;
    QAction* Beenden1;
    // "Voreinstellung speichern …" and the saved presets by name (window_presets.h).
    QMenu* PresetMenu;
    QAction* SavePreset1;
    QMenu* HelpMenu;
    QAction* About1;  // the version
    QMenu* LanguageMenu;  // one checkable entry per language
    // picking page
    QLabel* Panel1;
    QTreeView* IEFolderTree1;
    QFileSystemModel* fFolderModel;
    TThumbnailView* PictureFolderMView1;
    QWidget* Panel2;
    QPushButton* Alle_waehlen;
    QPushButton* Keinen_waehlen;
    QPushButton* BTN_Weiler_Vorschau;
    // settings page
    QGroupBox* GroupBox2;
    QComboBox* CB_Dateiformat;
    QPushButton* BTN_Speicheroptionen;
    QGroupBox* GroupBox1;
    TSliderEdit* NewWidth;
    TSliderEdit* NewHeight;
    QLabel* NewWidthLabel;
    QLabel* NewHeightLabel;
    QCheckBox* CB_Vergroessern;
    QCheckBox* CB_Verkleinern;
    QCheckBox* CB_Seitenv;
    QGroupBox* GroupBox3;
    QCheckBox* CB_Graustufen;
    QCheckBox* CB_Sepia;
    QCheckBox* CB_Negativ;
    QCheckBox* CB_Drehen;  // "Bilder nach EXIF drehen"
    // "Alle Seiten und Bilder übernehmen": every page or frame into formats that hold several
    QCheckBox* CB_AlleSeiten;
    TPictureView* PictureView1;
    QPushButton* BTN_Zurueck;
    QPushButton* BTN_Verarbeitung;
    // Checkable: shows the "Mehr" section in place of the page's own group boxes.
    QPushButton* BTN_Mehr;
    TMoreBox* GroupBoxMehr;
    QMenu* PopupMenu1;
    // processing page
    TPictureView* IE_Verarbeitung;
    QTreeWidget* ListView1;
    QWidget* Panel3;
    QProgressBar* ProgressBar2;
    QLabel* Label3;
    QPushButton* BTN_Neu;
    QPushButton* BTN_Ende;
    QPushButton* BTN_Abbruch;
    QLabel* OutputFolderLabel;         // "Ausgabeordner: ..."
    QPushButton* BTN_OrdnerOeffnen;    // "Ordner öffnen"

    // --- state shared by the pages ----------------------------------------------------
    QString OutputFolder;
    std::atomic<bool> CancelRequested{false};
    int32_t SaveOptionSamplesPerPixel = 0;
    int32_t SaveOptionBitsPerSample = 0;
    bool PreviewBusy() const { return fPreviewBusy; }
    // Number of finished preview refreshes (lets a caller see whether one happened).
    int PreviewCount() const { return fPreviewCount; }
    bool RunInProgress() const { return fRunInProgress; }
    // The working picture: the first selected picture after ">>Weiter", then each file of
    // a run in turn.
    TIEBitmap& WorkingBitmap();
    // Output options chosen in the save-options dialog, applied after each load.
    const std::vector<std::pair<QString, QString>>& SaveOptions() const { return fSaveOptions; }
    void SetSaveOptions(std::vector<std::pair<QString, QString>> Options) {
        fSaveOptions = std::move(Options);
    }

    // The output format list's entry, -1 when the typed text matches no entry.
    int OutputFormatIndex() const;
    // What the controls say, as the batch takes it: the sizes (height read first), the
    // boxes, the output format, the save options, the selected files and OutputFolder. The
    // preview and the run both start from it. Empty, after the standard error report, when
    // a size is not an integer.
    std::optional<BatchSettings> CurrentSettings();
    // Shows Settings in the controls (a preset loaded): what CurrentSettings then reads back
    // is Settings, as far as the window has controls for it.
    void ShowSettings(const BatchSettings& Settings);
    // Shows the folder with its pictures in the thumbnail view and selects it in the tree.
    void OpenFolder(const QString& Folder);

    // --- dialogs; replaceable so that the window can be driven without a user ---------
    // The output folder, empty when the choice was cancelled.
    std::function<QString()> ChooseOutputFolder;
    // Shows a folder in the desktop's file manager.
    std::function<void(const QString&)> OpenInFileManager;
    // The application's standard error report.
    std::function<void(const QString&)> ShowError;
    // A plain message ("Verarbeitung abgebrochen").
    std::function<void(const QString&)> ShowMessage;
    // The save-options dialog for one output format index; returns whether it was accepted.
    std::function<bool(int FormatIndex)> RunSaveOptionsDialog;
    // The name a preset is saved under, empty when the question was cancelled.
    std::function<QString()> AskPresetName;
    // Whether the preset of that name, which exists, is to be replaced.
    std::function<bool(const QString& Name)> AskReplacePreset;

    // --- handlers -------------------------------------------------------------------
    void FormCreate();
    void FormResize();
    void Alle_waehlenClick();
    void Keinen_waehlenClick();
    void PictureFolderMView1SelectionChanging(int Count);
    void PictureFolderMView1DblClick();
    void BTN_Weiler_VorschauClick();
    void BTN_ZurueckClick();
    void BTN_NeuClick();
    void BTN_EndeClick();
    void Beenden1Click();
    void About1Click();
    void CB_GraustufenClick();
    void CB_SepiaClick();
    void CB_NegativClick();
    void CB_DrehenClick();
    void CB_SeitenvClick();
    void CB_VergroessernClick();
    void CB_VerkleinernClick();
    void CB_DateiformatChange();
    void BTN_SpeicheroptionenClick();
    void BTN_VerarbeitungClick();
    void BTN_AbbruchClick();
    void BTN_MehrClick();
    void Vorschau();

    // The window's language ("de", "en"): switched at once and remembered.
    void SetLanguage(const QString& Code);
    QString Language() const;

  signals:
    void PreviewFinished();
    void RunFinished();

  protected:
    void changeEvent(QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    void BuildMenu();
    void BuildPickingPage();
    void BuildSettingsPage();
    void BuildProcessingPage();
    void ShowSelectionCaption();
    void ShowProcessCaption();
    void ShowMoreCaption();
    void ShowOutputFolder();
    // Tab goes through each page's controls as they are read: left to right, top to bottom.
    void SetTabOrder();
    // Adds dropped files and the pictures of dropped folders to the selection; says what
    // could not be added, and why.
    void AddDropped(const QList<QUrl>& Urls);
    // The readable pictures of a dropped folder (below it too with Rekursiv1).
    QStringList PicturesInFolder(const QString& Folder) const;
    // The language remembered, else the system locale's.
    void ChooseLanguage();
    // Sets every text of the window in the installed language.
    void RetranslateUi();
    void SetRunButtons(bool Running);
    void ClearSelectionAndGoBack();
    void EndRun(int End, const QString& Error);
    // The row of one file of the run, after those before it.
    void AddRow(size_t Index, const FileOutcome& Outcome);
    void FinishPreview(quint64 Ticket, const QImage& Image);
    bool ReadInt(TSliderEdit* Edit, int& Value);

    std::unique_ptr<TWorkingPicture> fWorking;
    std::vector<std::pair<QString, QString>> fSaveOptions;
    QString fTreeScrollTarget;  // the folder the tree keeps in view while it loads
    bool fSelectionCounted = false;  // Panel1 shows the selection count
    int fProcessCount = 0;           // pictures the run would change, 0 before the preview
    std::set<size_t> fNumberedRows;  // files of the run given a numbered name
    bool fPreviewBusy = false;
    bool fPreviewAgain = false;
    int fPreviewCount = 0;
    quint64 fPreviewTicket = 0;
    QFuture<void> fPreviewFuture;
    bool fRunInProgress = false;
    bool fCloseAfterRun = false;
    QFuture<void> fRunFuture;
};

}  // namespace tessaly
