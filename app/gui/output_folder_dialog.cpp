#include "app/gui/output_folder_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace tessaly {

TOutputFolderDialog::TOutputFolderDialog(QWidget* Parent, const QString& Start)
    : QFileDialog(Parent, tr("Ausgabeordner wählen"), Start) {
    setObjectName(QStringLiteral("OutputFolderDialog"));
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
}

QString TOutputFolderDialog::Choose(QWidget* Parent, const QString& Start) {
    TOutputFolderDialog dialog(Parent, Start);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

void TOutputFolderDialog::accept() {
    // A typed name of a folder that is not there yet: make it (one level, in a folder that
    // exists), then take it as the choice.
    const QStringList chosen = selectedFiles();
    if (chosen.size() == 1) {
        const QFileInfo target(chosen.first());
        if (!target.exists() && target.dir().exists() &&
            !QDir().mkdir(target.absoluteFilePath())) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("Der Ordner %1 kann nicht angelegt werden.")
                                     .arg(target.absoluteFilePath()));
            return;
        }
    }
    QFileDialog::accept();
}

}  // namespace tessaly
