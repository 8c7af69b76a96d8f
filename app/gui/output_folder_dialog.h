// The output folder's dialog: the toolkit's folder dialog (not the desktop's, so it speaks
// the window's language through Qt's catalogue), where a folder that does not exist yet is
// made when its name is typed and chosen.
#pragma once

#include <QFileDialog>

namespace tessaly {

class TOutputFolderDialog : public QFileDialog {
    Q_OBJECT
  public:
    // Opens in Start (the last output folder, else the source folder).
    TOutputFolderDialog(QWidget* Parent, const QString& Start);

    // The chosen folder, empty when the dialog was cancelled.
    static QString Choose(QWidget* Parent, const QString& Start);

  public slots:
    void accept() override;
};

}  // namespace tessaly
