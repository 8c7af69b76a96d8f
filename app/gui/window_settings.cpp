/*
 * Saves and restores the window's controls through one QSettings file. Small tables pair each
 * settings key with its check box, text field, combo box or menu action, and RememberWindow and
 * RestoreWindow walk the same tables, so a key added to a table is both written and read back. The
 * output format is stored by its command-line word rather than its position, and the save options
 * as FIELD=VALUE strings. Each call opens its own QSettings object, which writes pending changes
 * when it is destroyed on return.
 */
#include "app/gui/window_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <utility>
#include <vector>

#include "app/batch/output_formats.h"
#include "app/gui/form1.h"
#include "app/gui/more_box.h"
#include "app/gui/slider_edit.h"
#include "app/gui/thumbnail_view.h"

namespace tessaly {

namespace {

// The check boxes of the settings page and the menu's switches, each under its key.
std::vector<std::pair<QString, QCheckBox*>> CheckBoxes(const TForm1& F) {
    return {{QStringLiteral("Settings/EnlargeSmaller"), F.CB_Vergroessern},
            {QStringLiteral("Settings/ShrinkLarger"), F.CB_Verkleinern},
            {QStringLiteral("Settings/KeepAspect"), F.CB_Seitenv},
            {QStringLiteral("Settings/Grey"), F.CB_Graustufen},
            {QStringLiteral("Settings/Sepia"), F.CB_Sepia},
            {QStringLiteral("Settings/Negative"), F.CB_Negativ},
            {QStringLiteral("Settings/AutoOrient"), F.CB_Drehen},
            {QStringLiteral("Settings/AllPages"), F.CB_AlleSeiten},
            {QStringLiteral("Settings/Sharpen"), F.GroupBoxMehr->Sharpen}};
}

// The text fields and choices of the "Mehr" section; a choice by its item's word.
std::vector<std::pair<QString, QLineEdit*>> MoreFields(const TForm1& F) {
    return {{QStringLiteral("Settings/NameTemplate"), F.GroupBoxMehr->NameTemplate},
            {QStringLiteral("Settings/Sizes"), F.GroupBoxMehr->Sizes},
            {QStringLiteral("Settings/MaxBytes"), F.GroupBoxMehr->MaxBytes},
            {QStringLiteral("Settings/MaxMemory"), F.GroupBoxMehr->MaxMemory}};
}

// A choice is stored as its current item's data, not its position or text. RestoreWindow finds it
// again with findData, so a stored value that no item carries leaves the choice as it was.
std::vector<std::pair<QString, QComboBox*>> MoreChoices(const TForm1& F) {
    return {{QStringLiteral("Settings/KeepDates"), F.GroupBoxMehr->KeepDates},
            {QStringLiteral("Settings/IfLarger"), F.GroupBoxMehr->IfLarger},
            {QStringLiteral("Settings/Colour"), F.GroupBoxMehr->Colour}};
}

// The menu actions are checkable and are stored as their checked state.
std::vector<std::pair<QString, QAction*>> Switches(const TForm1& F) {
    return {{QStringLiteral("Menu/Fast"), F.Schnell1},
            {QStringLiteral("Menu/Recursive"), F.Rekursiv1}};
}

// The output format by its command-line word ("keep" for the first entry), so that the
// choice survives a change in the list's order.
QString FormatWord(int Index) {
    const TOutputFormat* f = FindOutputFormat(Index);
    // An index past the list gives an empty word. FormatIndexOfWord never matches an empty word,
    // because a real entry with an empty Word yields "keep".
    if (!f) return {};
    return f->Word.empty() ? QStringLiteral("keep")
                           : QString::fromUtf8(f->Word.data(), qsizetype(f->Word.size()));
}

int FormatIndexOfWord(const QString& Word) {
    // The scan walks every format until FindOutputFormat returns null, and the first word that
    // matches wins.
    for (int i = 0; FindOutputFormat(i); ++i)
        if (FormatWord(i) == Word) return i;
    // -1 tells RestoreWindow to leave the format choice at its start value.
    return -1;
}

}  // namespace

std::unique_ptr<QSettings> OpenWindowSettings() {
    return std::make_unique<QSettings>(QStringLiteral("tessaly"), QStringLiteral("tessaly"));
}

void RememberWindow(const TForm1& Form) {
    const std::unique_ptr<QSettings> s = OpenWindowSettings();
    s->setValue(QStringLiteral("Window/Geometry"), Form.saveGeometry());
    s->setValue(QStringLiteral("Folders/Source"), Form.PictureFolderMView1->Model()->Folder());
    // An empty output folder is not written, so the folder remembered by an earlier run stays in
    // the file instead of being cleared.
    if (!Form.OutputFolder.isEmpty())
        s->setValue(QStringLiteral("Folders/Output"), Form.OutputFolder);
    s->setValue(QStringLiteral("Settings/Format"), FormatWord(Form.OutputFormatIndex()));
    s->setValue(QStringLiteral("Settings/Width"), Form.NewWidth->text());
    s->setValue(QStringLiteral("Settings/Height"), Form.NewHeight->text());
    for (const auto& [key, box] : CheckBoxes(Form)) s->setValue(key, box->isChecked());
    for (const auto& [key, action] : Switches(Form)) s->setValue(key, action->isChecked());
    for (const auto& [key, edit] : MoreFields(Form)) s->setValue(key, edit->text());
    for (const auto& [key, choice] : MoreChoices(Form)) s->setValue(key, choice->currentData());
    s->setValue(QStringLiteral("Settings/SharpenAmount"), Form.GroupBoxMehr->SharpenAmount->value());
    // The save options as FIELD=VALUE, as the command line's -o takes them.
    QStringList options;
    // Example: field "Quality" with value "90" is stored as "Quality=90". A value that itself
    // holds "=" survives, because restoring splits at the first "=" only.
    for (const auto& [field, value] : Form.SaveOptions()) options << field + QLatin1Char('=') + value;
    s->setValue(QStringLiteral("SaveOptions/Fields"), options);
    s->setValue(QStringLiteral("SaveOptions/SamplesPerPixel"), Form.SaveOptionSamplesPerPixel);
    s->setValue(QStringLiteral("SaveOptions/BitsPerSample"), Form.SaveOptionBitsPerSample);
}

QString RestoreWindow(TForm1& Form) {
    const std::unique_ptr<QSettings> s = OpenWindowSettings();
    // Without a stored geometry, as on a first start, the window keeps its own size and position.
    if (s->contains(QStringLiteral("Window/Geometry")))
        Form.restoreGeometry(s->value(QStringLiteral("Window/Geometry")).toByteArray());
    const QString output = s->value(QStringLiteral("Folders/Output")).toString();
    // A remembered folder that no longer exists is ignored, and OutputFolder keeps its start
    // value.
    if (!output.isEmpty() && QDir(output).exists()) Form.OutputFolder = output;
    const int format = FormatIndexOfWord(s->value(QStringLiteral("Settings/Format")).toString());
    if (format >= 0) Form.CB_Dateiformat->setCurrentIndex(format);
    for (const auto& [key, edit] :
         {std::pair{QStringLiteral("Settings/Width"), Form.NewWidth},
          std::pair{QStringLiteral("Settings/Height"), Form.NewHeight}})
        if (s->contains(key)) edit->setText(s->value(key).toString());
    for (const auto& [key, box] : CheckBoxes(Form))
        if (s->contains(key)) box->setChecked(s->value(key).toBool());
    for (const auto& [key, action] : Switches(Form))
        if (s->contains(key)) action->setChecked(s->value(key).toBool());
    for (const auto& [key, edit] : MoreFields(Form))
        if (s->contains(key)) edit->setText(s->value(key).toString());
    for (const auto& [key, choice] : MoreChoices(Form))
        if (const int i = choice->findData(s->value(key)); i >= 0) choice->setCurrentIndex(i);
    if (s->contains(QStringLiteral("Settings/SharpenAmount")))
        Form.GroupBoxMehr->SharpenAmount->setValue(
            s->value(QStringLiteral("Settings/SharpenAmount")).toDouble());
    std::vector<std::pair<QString, QString>> options;
    for (const QString& o : s->value(QStringLiteral("SaveOptions/Fields")).toStringList()) {
        // Example: "A=b=c" splits at the first "=" into field "A" and value "b=c". An entry
        // without "=", or one starting with "=", is dropped because eq is then not above 0.
        const qsizetype eq = o.indexOf(QLatin1Char('='));
        if (eq > 0) options.emplace_back(o.left(eq), o.mid(eq + 1));
    }
    // SetSaveOptions is called even when nothing was stored, in which case the options become an
    // empty list.
    Form.SetSaveOptions(std::move(options));
    // These two keys are read without a contains check, so a missing key gives 0.
    Form.SaveOptionSamplesPerPixel = s->value(QStringLiteral("SaveOptions/SamplesPerPixel")).toInt();
    Form.SaveOptionBitsPerSample = s->value(QStringLiteral("SaveOptions/BitsPerSample")).toInt();
    const QString source = s->value(QStringLiteral("Folders/Source")).toString();
    // The source folder is returned rather than applied, and it is empty when it was never stored
    // or no longer exists.
    return !source.isEmpty() && QDir(source).exists() ? source : QString();
}

}  // namespace tessaly
