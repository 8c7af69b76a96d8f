/*
 * Builds the "Mehr" box and moves its values to and from a BatchSettings: a form of line edits,
 * choice lists and a sharpen check box with its amount, each behind a buddy label whose texts
 * RetranslateUi sets at construction and again on every LanguageChange. ReadInto checks every
 * field and writes them into the settings only when all pass; otherwise it returns a message led
 * by the faulty field's label. Show does the reverse, using SplitSizes to turn the settings' size
 * list into the main size and the further ones. Changed fires on every edit, PictureChanged only
 * for sharpening and colour.
 */
#include "app/gui/more_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/batch/byte_limit.h"
#include "app/batch/memory_limit.h"
#include "app/batch/name_template.h"
#include "app/batch/output_sizes.h"
#include "io/memory_limit_words.h"
#include "io/progress.h"

namespace tessaly {

namespace {

// Each choice's item carries its command-line word, so that remembered and preset values
// keep their meaning whatever the order or language of the list.
QComboBox* MakeChoice(const char* Name, std::initializer_list<const char*> Words) {
    // ReadInto and Show convert by currentIndex, not by the item data, so the order of Words is
    // what maps onto TKeepDates, TIfLarger and TColourChoice.
    auto* c = new QComboBox;
    c->setObjectName(QString::fromLatin1(Name));
    // The item text stays empty here; RetranslateUi fills each item by its index.
    for (const char* w : Words) c->addItem(QString(), QString::fromLatin1(w));
    return c;
}

QLineEdit* MakeEdit(const char* Name) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(Name));
    e->setClearButtonEnabled(true);
    return e;
}

// A label's text without its mnemonic marker, for messages that name the control.
QString Plain(const QLabel* Label) {
    QString t = Label->text();
    // Works on a copy, so the label keeps its marker: "N&amensvorlage" gives "Namensvorlage".
    return t.remove(QLatin1Char('&'));
}

}  // namespace

TWindowSizes SplitSizes(const BatchSettings& Settings) {
    TWindowSizes out;
    out.NameTemplate = Settings.NameTemplate;
    // Without a size list the main size is the target width and height, and the name template is
    // the settings' own.
    if (Settings.Sizes.empty()) {
        out.Main = {Settings.TargetWidth, Settings.TargetHeight, {}};
        return out;
    }
    // The main size is the first one without its own name template.
    size_t main = 0;
    while (main < Settings.Sizes.size() && !Settings.Sizes[main].NameTemplate.empty()) ++main;
    // When every size has its own template, the first size becomes the main one and its template
    // becomes the window's name template. For example, {800x600:{name}-a, 320x240:{name}-b} gives
    // Main 800x600, NameTemplate "{name}-a" and Further {320x240:{name}-b}.
    if (main == Settings.Sizes.size()) {
        main = 0;
        out.NameTemplate = Settings.Sizes[0].NameTemplate;
    }
    out.Main = Settings.Sizes[main];
    // The main size is named after the window's name template, so it keeps no template of its own.
    out.Main.NameTemplate.clear();
    // Further keeps the list's order, skipping only the main entry.
    for (size_t i = 0; i < Settings.Sizes.size(); ++i)
        if (i != main) out.Further.push_back(Settings.Sizes[i]);
    return out;
}

TMoreBox::TMoreBox(QWidget* Parent) : QGroupBox(Parent) {
    setObjectName(QStringLiteral("GroupBoxMehr"));
    auto* form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);

    NameTemplate = MakeEdit("E_Namensvorlage");
    fNameTemplateLabel = new QLabel;
    form->addRow(fNameTemplateLabel, NameTemplate);
    // The field names are the template's own syntax, so they are not translated; they can be
    // selected with the mouse for copying.
    fNameFields = new QLabel(QStringLiteral("{name} {ext} {w} {h} {n} {n:04} {date} {parent}"));
    fNameFields->setObjectName(QStringLiteral("NameFields"));
    fNameFields->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), fNameFields);

    Sizes = MakeEdit("E_Groessen");
    fSizesLabel = new QLabel;
    form->addRow(fSizesLabel, Sizes);

    MaxBytes = MakeEdit("E_Dateigroesse");
    fMaxBytesLabel = new QLabel;
    form->addRow(fMaxBytesLabel, MaxBytes);

    KeepDates = MakeChoice("CB_Dateidatum", {"off", "modified", "exif"});
    fKeepDatesLabel = new QLabel;
    form->addRow(fKeepDatesLabel, KeepDates);

    IfLarger = MakeChoice("CB_Groesser", {"write", "copy", "skip"});
    fIfLargerLabel = new QLabel;
    form->addRow(fIfLargerLabel, IfLarger);

    Sharpen = new QCheckBox;
    Sharpen->setObjectName(QStringLiteral("CB_Schaerfen"));
    SharpenAmount = new QDoubleSpinBox;
    SharpenAmount->setObjectName(QStringLiteral("SE_Schaerfe"));
    // Two decimals, so that an amount from a preset file is shown as it is.
    SharpenAmount->setDecimals(2);
    // The lowest value is 0.01, so the box never shows zero; "no sharpening" is the unticked
    // Sharpen box instead.
    SharpenAmount->setRange(0.01, kMaxSharpen);
    SharpenAmount->setSingleStep(0.1);
    SharpenAmount->setValue(kDefaultSharpen);
    // Disabled until Sharpen is ticked; the toggled connection below keeps the two in step from
    // then on.
    SharpenAmount->setEnabled(false);
    form->addRow(Sharpen, SharpenAmount);

    Colour = MakeChoice("CB_Farben", {"keep", "srgb"});
    fColourLabel = new QLabel;
    form->addRow(fColourLabel, Colour);

    MaxMemory = MakeEdit("E_Speicher");
    fMaxMemoryLabel = new QLabel;
    form->addRow(fMaxMemoryLabel, MaxMemory);

    fNameTemplateLabel->setBuddy(NameTemplate);
    fSizesLabel->setBuddy(Sizes);
    fMaxBytesLabel->setBuddy(MaxBytes);
    fKeepDatesLabel->setBuddy(KeepDates);
    fIfLargerLabel->setBuddy(IfLarger);
    fColourLabel->setBuddy(Colour);
    fMaxMemoryLabel->setBuddy(MaxMemory);

    connect(Sharpen, &QCheckBox::toggled, SharpenAmount, &QWidget::setEnabled);
    for (QCheckBox* c : {Sharpen}) {
        connect(c, &QCheckBox::toggled, this, &TMoreBox::PictureChanged);
        connect(c, &QCheckBox::toggled, this, &TMoreBox::Changed);
    }
    // A new amount changes the preview only while sharpening is on, but it always counts as a
    // change of the settings.
    connect(SharpenAmount, &QDoubleSpinBox::valueChanged, this, [this] {
        if (Sharpen->isChecked()) emit PictureChanged();
        emit Changed();
    });
    // Colour is the only choice that alters the picture; it also emits Changed through the loop
    // below.
    connect(Colour, &QComboBox::currentIndexChanged, this, &TMoreBox::PictureChanged);
    for (QComboBox* c : {KeepDates, IfLarger, Colour})
        connect(c, &QComboBox::currentIndexChanged, this, &TMoreBox::Changed);
    for (QLineEdit* e : {NameTemplate, Sizes, MaxBytes, MaxMemory})
        connect(e, &QLineEdit::textChanged, this, &TMoreBox::Changed);
    // Called once here because MakeChoice leaves the item texts empty and the labels start blank.
    RetranslateUi();
}

void TMoreBox::changeEvent(QEvent* Event) {
    // LanguageChange arrives when InstallLanguage swaps the catalogues; the base class still gets
    // the event.
    if (Event->type() == QEvent::LanguageChange) RetranslateUi();
    QGroupBox::changeEvent(Event);
}

void TMoreBox::RetranslateUi() {
    setTitle(tr("Mehr"));
    fNameTemplateLabel->setText(tr("N&amensvorlage"));
    NameTemplate->setPlaceholderText(tr("Name des Originals"));
    const QString fields =
        tr("Leer: der Name des Originals. Felder: {name} der Name des Originals ohne Endung, "
           "{ext} die Endung der Ausgabe, {w} und {h} die gespeicherte Breite und Höhe, {n} die "
           "Nummer in der Liste ({n:04}: vierstellig), {date} das Aufnahmedatum (EXIF, sonst "
           "das Dateidatum) als JJJJ-MM-TT, {parent} der Ordner des Originals.");
    NameTemplate->setToolTip(fields);
    fNameFields->setToolTip(fields);
    fSizesLabel->setText(tr("Z&usätzliche Größen"));
    Sizes->setPlaceholderText(tr("keine, nur die Größe der Seite"));
    Sizes->setToolTip(
        tr("Weitere Größen jedes Bildes, durch Kommas getrennt, jede als Breite x Höhe, "
           "wahlweise mit einer Namensvorlage nach einem Doppelpunkt: »320x240:{name}-klein, "
           "800x600«. Jedes Bild wird einmal geladen und in jeder Größe gespeichert, die größte "
           "zuerst; eine Größe ohne eigene Vorlage wird nach der Namensvorlage benannt."));
    fMaxBytesLabel->setText(tr("H&öchste Dateigröße"));
    MaxBytes->setPlaceholderText(tr("keine Grenze"));
    MaxBytes->setToolTip(
        tr("Bytes je Datei, mit k (1024) oder M (1024 × 1024): 300k, 2M. JPEG, WebP, JPEG XL "
           "und JPEG 2000 werden in der höchsten Qualität gespeichert, die passt; andere Formate "
           "nur, wenn sie passen. Leer: keine Grenze."));
    fKeepDatesLabel->setText(tr("Da&teidatum"));
    // The indices follow the words given to MakeChoice: off, modified, exif.
    KeepDates->setItemText(0, tr("Zeitpunkt des Speicherns"));
    KeepDates->setItemText(1, tr("Änderungsdatum des Originals"));
    KeepDates->setItemText(2, tr("Aufnahmedatum (EXIF)"));
    fIfLargerLabel->setText(tr("&Wenn größer als das Original"));
    IfLarger->setItemText(0, tr("trotzdem speichern"));
    IfLarger->setItemText(1, tr("Original kopieren"));
    IfLarger->setItemText(2, tr("nicht speichern"));
    IfLarger->setToolTip(
        tr("Original kopieren: nur wenn es schon das Format der Ausgabe hat und weder "
           "verkleinert, gedreht noch verändert wurde; sonst wird gespeichert."));
    Sharpen->setText(tr("Verkleinerte Bilder s&chärfen"));
    Sharpen->setToolTip(
        tr("Eine Unschärfemaske nach dem Verkleinern, ihr Radius nach dem "
           "Maß der Verkleinerung; Rauschen und glatte Flächen bleiben."));
    SharpenAmount->setAccessibleName(tr("Stärke des Schärfens"));
    SharpenAmount->setToolTip(SharpenAmount->accessibleName());
    fColourLabel->setText(tr("&Farben"));
    Colour->setItemText(0, tr("unverändert"));
    Colour->setItemText(1, tr("in sRGB umwandeln"));
    Colour->setToolTip(
        tr("sRGB: Bilder mit ICC-Profil und CMYK-Bilder werden nach sRGB "
           "umgerechnet und so gekennzeichnet; RGB-Bilder ohne Profil bleiben."));
    fMaxMemoryLabel->setText(tr("S&peicher je Bild höchstens"));
    // The default limit is written as a size word, and the same text goes into both the
    // placeholder and the tooltip.
    const QString defaultLimit =
        QString::fromStdString(ByteSizeWord(TIELoadLimits::kDefaultMaxImageBytes));
    MaxMemory->setPlaceholderText(tr("Vorgabe: %1").arg(defaultLimit));
    MaxMemory->setToolTip(
        tr("Wie viel Speicher das Laden eines Bildes höchstens belegen darf (das Bild und die "
           "Puffer der Decoder), mit K, M, G oder T (je 1024): 512M, 4G. Größere Bilder werden "
           "abgewiesen, bevor Speicher belegt wird. Leer: %1.")
            .arg(defaultLimit));
}

QString TMoreBox::WithWindowWords(const QString& Reason) const {
    // Every occurrence of kRaiseMaxImageBytes in Reason is replaced by words naming this box's
    // memory field and the box's title, both without their mnemonic marker.
    QString text = Reason;
    return text.replace(QString::fromLatin1(kRaiseMaxImageBytes),
                        tr("mehr erlaubt „%1“ unter „%2“")
                            .arg(Plain(fMaxMemoryLabel), title().remove(QLatin1Char('&'))));
}

std::optional<QString> TMoreBox::ReadInto(BatchSettings& Settings) const {
    // Checks run in a fixed order (name template, sizes, byte limit, memory) and the first failure
    // is returned; Settings is written only after all of them pass. TargetWidth and TargetHeight
    // must already be set, because the main size is taken from them.
    const std::string name = NameTemplate->text().trimmed().toStdString();
    // An empty template is not checked; it means the original's name.
    if (!name.empty())
        if (const std::optional<std::string> error = CheckNameTemplate(name))
            return Plain(fNameTemplateLabel) + QStringLiteral(": ") +
                   QString::fromStdString(*error);
    std::vector<TOutputSize> further;
    for (const std::string& piece : SplitOutputSizes(Sizes->text().toStdString())) {
        const QString text = QString::fromStdString(piece);
        TOutputSize size;
        if (const std::optional<TOutputSizeError> error = ParseOutputSize(piece, size)) {
            // A piece that is not a size at all gets a message quoting it; a size with a bad
            // template gets that template's error.
            if (error->BadForm)
                return Plain(fSizesLabel) + QStringLiteral(": ") +
                       tr("»%1« ist keine Größe wie 320x240 oder 320x240:{name}-klein").arg(text);
            return Plain(fSizesLabel) + QStringLiteral(": ") + text + QStringLiteral(": ") +
                   QString::fromStdString(error->TemplateError);
        }
        further.push_back(std::move(size));
    }
    std::vector<TOutputSize> sizes;
    // Sizes is filled only when further sizes exist, with the main size first, so that
    // CheckOutputSizes sees every size together with the name template. With no further sizes
    // Settings.Sizes ends up empty.
    if (!further.empty()) {
        sizes.push_back({Settings.TargetWidth, Settings.TargetHeight, {}});
        sizes.insert(sizes.end(), further.begin(), further.end());
        if (const std::optional<std::string> error = CheckOutputSizes(sizes, name))
            return Plain(fSizesLabel) + QStringLiteral(": ") + QString::fromStdString(*error);
    }
    int64_t bytes = 0;
    const std::string limit = MaxBytes->text().trimmed().toStdString();
    // An empty field leaves bytes at 0, which Show also reads as "no limit".
    if (!limit.empty())
        if (const std::optional<std::string> error = ParseByteLimit(limit, bytes))
            return Plain(fMaxBytesLabel) + QStringLiteral(": ") + QString::fromStdString(*error);
    int64_t memory = 0;
    const std::string memoryText = MaxMemory->text().trimmed().toStdString();
    if (!memoryText.empty()) {
        const std::optional<int64_t> parsed = ParseByteSize(memoryText);
        // Unlike MemoryLimit, unreadable text here is reported, not silently taken as 0.
        if (!parsed)
            return Plain(fMaxMemoryLabel) + QStringLiteral(": ") +
                   tr("„%1“ ist keine Größe; erlaubt sind Bytes oder eine Zahl mit K, M, G oder T "
                      "(je 1024) wie 512M oder 4G, leer für die Vorgabe.")
                       .arg(MaxMemory->text().trimmed());
        memory = *parsed;
    }
    Settings.NameTemplate = name;
    Settings.Sizes = std::move(sizes);
    Settings.MaxBytes = bytes;
    Settings.KeepDates = TKeepDates(KeepDates->currentIndex());
    Settings.IfLarger = TIfLarger(IfLarger->currentIndex());
    // 0 stands for "no sharpening"; Show maps it back to an unticked box.
    Settings.Sharpen = Sharpen->isChecked() ? SharpenAmount->value() : 0;
    Settings.Colour = TColourChoice(Colour->currentIndex());
    Settings.MaxMemory = memory;
    return std::nullopt;
}

void TMoreBox::Show(const BatchSettings& Settings) {
    // Shows the values ReadInto would read back, with the further sizes written out again as text.
    const TWindowSizes sizes = SplitSizes(Settings);
    NameTemplate->setText(QString::fromStdString(sizes.NameTemplate));
    QStringList further;
    for (const TOutputSize& size : sizes.Further)
        further << QString::fromStdString(OutputSizeText(size));
    // The sizes are joined with ", ", the same form the Sizes tooltip describes.
    Sizes->setText(further.join(QStringLiteral(", ")));
    // As people write a limit: "300k" for 307200 bytes, "2M" for 2097152.
    QString limit;
    // M is tested first because every multiple of 1024 × 1024 is also a multiple of 1024. For
    // example, 1000 stays "1000" and 0 leaves the field empty.
    if (Settings.MaxBytes > 0 && Settings.MaxBytes % (1024 * 1024) == 0)
        limit = QString::number(Settings.MaxBytes / (1024 * 1024)) + QLatin1Char('M');
    else if (Settings.MaxBytes > 0 && Settings.MaxBytes % 1024 == 0)
        limit = QString::number(Settings.MaxBytes / 1024) + QLatin1Char('k');
    else if (Settings.MaxBytes > 0)
        limit = QString::number(Settings.MaxBytes);
    MaxBytes->setText(limit);
    KeepDates->setCurrentIndex(int(Settings.KeepDates));
    IfLarger->setCurrentIndex(int(Settings.IfLarger));
    Sharpen->setChecked(Settings.Sharpen > 0);
    // When sharpening is off the amount returns to the default, so ticking the box later starts
    // from there.
    SharpenAmount->setValue(Settings.Sharpen > 0 ? Settings.Sharpen : kDefaultSharpen);
    Colour->setCurrentIndex(int(Settings.Colour));
    // 0 leaves the field empty, so the placeholder shows the default.
    MaxMemory->setText(Settings.MaxMemory > 0
                           ? QString::fromStdString(ByteSizeWord(Settings.MaxMemory))
                           : QString());
}

int64_t TMoreBox::MemoryLimit() const {
    // Empty or unreadable text gives 0, with no message.
    return ParseByteSize(MaxMemory->text().trimmed().toStdString()).value_or(0);
}

int TMoreBox::ChangedCount() const {
    // Counts the fields that differ from their empty or first-entry state. The sharpen amount
    // counts only through its check box, so a filled template plus sRGB colour gives 2.
    return int(!NameTemplate->text().trimmed().isEmpty()) +
           int(!Sizes->text().trimmed().isEmpty()) + int(!MaxBytes->text().trimmed().isEmpty()) +
           int(KeepDates->currentIndex() > 0) + int(IfLarger->currentIndex() > 0) +
           int(Sharpen->isChecked()) + int(Colour->currentIndex() > 0) +
           int(!MaxMemory->text().trimmed().isEmpty());
}

}  // namespace tessaly
