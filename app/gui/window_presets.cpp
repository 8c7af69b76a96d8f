#include "app/gui/window_presets.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStatusBar>
#include <optional>
#include <system_error>

#include "app/batch/preset.h"
#include "app/gui/form1.h"

namespace tessaly {

namespace {

QString PresetName(const std::filesystem::path& File) {
    return QString::fromStdString(File.stem().string());
}

bool SameOptions(const std::vector<TFieldSetting>& A, const std::vector<TFieldSetting>& B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                      [](const TFieldSetting& X, const TFieldSetting& Y) {
                          return X.Field == Y.Field && X.Value == Y.Value;
                      });
}

// The keys of a preset that set what the window has no control for, where Preset differs
// from what the window runs with (Window). The window always numbers clashing names and
// works on one file at a time, so "on-clash" and "jobs" are not among them.
QStringList KeysWithoutControl(const BatchSettings& Preset, const BatchSettings& Window) {
    QStringList keys;
    if (Preset.ResampleFilter != Window.ResampleFilter) keys << QStringLiteral("filter");
    if (!SameOptions(Preset.LoadOptions, Window.LoadOptions))
        keys << QStringLiteral("load-options");
    if (Preset.AutoAdjustDPI != Window.AutoAdjustDPI) keys << QStringLiteral("auto-adjust-dpi");
    if (Preset.Metadata != Window.Metadata) keys << QStringLiteral("metadata");
    return keys;
}

}  // namespace

void FillPresetMenu(TForm1& Form) {
    QMenu* menu = Form.PresetMenu;
    for (QAction* a : menu->actions()) {
        if (a == Form.SavePreset1) continue;
        menu->removeAction(a);
        a->deleteLater();
    }
    menu->addSeparator();
    const std::vector<std::filesystem::path> files = ListPresets(PresetFolder());
    if (files.empty()) {
        QAction* none = menu->addAction(QCoreApplication::translate(
            "tessaly::WindowPresets", "keine Voreinstellung gespeichert"));
        none->setObjectName(QStringLiteral("Preset_"));
        none->setEnabled(false);
    }
    for (const std::filesystem::path& file : files) {
        const QString name = PresetName(file);
        // A "&" of the name is shown, not taken as a mnemonic.
        QAction* a = menu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("Preset_") + name);
        QObject::connect(a, &QAction::triggered, &Form,
                         [&Form, file] { LoadPresetIntoWindow(Form, file); });
    }
}

void SavePresetFromWindow(TForm1& Form) {
    const std::optional<BatchSettings> settings = Form.CurrentSettings();
    if (!settings) return;  // said already
    const QString name = Form.AskPresetName().trimmed();
    if (name.isEmpty()) return;
    // The name is the file's name in the presets folder, with ".json" after it.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        Form.ShowError(QCoreApplication::translate(
                           "tessaly::WindowPresets",
                           "Eine Voreinstellung kann nicht »%1« heißen: der Name darf weder "
                           "»/« enthalten noch mit ».« beginnen.")
                           .arg(name));
        return;
    }
    const std::filesystem::path folder = PresetFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        Form.ShowError(QCoreApplication::translate("tessaly::WindowPresets",
                                                   "Der Ordner %1 kann nicht angelegt werden: %2")
                           .arg(QString::fromStdString(folder.string()),
                                QString::fromStdString(ec.message())));
        return;
    }
    const std::filesystem::path file = folder / (name.toStdString() + ".json");
    if (std::filesystem::exists(file, ec) && !Form.AskReplacePreset(name)) return;
    TPreset preset;
    preset.Batch = *settings;
    // What a run of the window does: later clashing names numbered; the command line then
    // works on as many files at once as the machine has cores.
    preset.OnClash = TClashPolicy::Number;
    preset.Batch.Jobs = 0;
    if (const std::optional<std::string> error = SavePreset(file, preset)) {
        Form.ShowError(QString::fromStdString(*error));
        return;
    }
    Form.StatusBar1->showMessage(
        QCoreApplication::translate("tessaly::WindowPresets", "Voreinstellung »%1« gespeichert")
            .arg(name),
        5000);
}

void LoadPresetIntoWindow(TForm1& Form, const std::filesystem::path& File) {
    // Keys the preset leaves out keep what the window shows.
    const std::optional<BatchSettings> now = Form.CurrentSettings();
    if (!now) return;  // said already
    TPreset preset;
    preset.Batch = *now;
    if (const std::optional<std::string> error = LoadPreset(File, preset)) {
        Form.ShowError(QString::fromStdString(*error));
        return;
    }
    // A preset without sizes of its own leaves the window's further sizes, beside the page's
    // box it may set: the first of the sizes the window gave is that box.
    if (!now->Sizes.empty() && preset.Batch.Sizes == now->Sizes) {
        preset.Batch.Sizes.front().Width = preset.Batch.TargetWidth;
        preset.Batch.Sizes.front().Height = preset.Batch.TargetHeight;
    }
    Form.ShowSettings(preset.Batch);
    const QStringList ignored = KeysWithoutControl(preset.Batch, *now);
    if (!ignored.isEmpty())
        Form.ShowMessage(QCoreApplication::translate(
                             "tessaly::WindowPresets",
                             "Die Voreinstellung »%1« setzt auch %2; dafür hat das Fenster "
                             "keine Einstellung, das gilt nur auf der Kommandozeile.")
                             .arg(PresetName(File), ignored.join(QStringLiteral(", "))));
    Form.StatusBar1->showMessage(
        QCoreApplication::translate("tessaly::WindowPresets", "Voreinstellung »%1« geladen")
            .arg(PresetName(File)),
        5000);
}

}  // namespace tessaly
