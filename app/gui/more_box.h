// The settings page's "Mehr" section: the output controls beyond the page's own, each a
// field of the batch settings that the command line sets with an option of its own: the
// name template (--name), the byte limit (--max-bytes), the outputs' dates (--keep-dates),
// outputs larger than their sources (--if-larger), sharpening (--sharpen) and colours
// (--colour). Every control starts at the value that changes nothing.
#pragma once

#include <QGroupBox>
#include <QString>
#include <optional>

#include "app/batch/batch_run.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace tessaly {

class TMoreBox : public QGroupBox {
    Q_OBJECT
  public:
    explicit TMoreBox(QWidget* Parent = nullptr);

    QLineEdit* NameTemplate;  // empty: the source's name
    QLineEdit* MaxBytes;      // empty: no limit; "300k", "2M"
    // The choices in the order of their enumerations, each item's data the word a preset
    // file gives it, which is also what the window remembers.
    QComboBox* KeepDates;  // TKeepDates: "off", "modified", "exif"
    QComboBox* IfLarger;   // TIfLarger: "write", "copy", "skip"
    QCheckBox* Sharpen;
    QDoubleSpinBox* SharpenAmount;  // used while Sharpen is ticked
    QComboBox* Colour;              // TColourChoice: "keep", "srgb"

    // Puts what the controls say into Settings. Returns why a typed value cannot be used (a
    // template with an unknown field, a byte limit of 0), naming the control; Settings keeps
    // what it had for that field then.
    std::optional<QString> ReadInto(BatchSettings& Settings) const;
    // Shows Settings' values.
    void Show(const BatchSettings& Settings);
    // How many controls differ from the value that changes nothing.
    int ChangedCount() const;
    // Sets every text in the installed language (also on each LanguageChange).
    void RetranslateUi();

  signals:
    // A control that changes the picture (sharpening, colours) was changed.
    void PictureChanged();
    // Any control was changed.
    void Changed();

  protected:
    void changeEvent(QEvent* Event) override;

  private:
    QLabel* fNameTemplateLabel;
    QLabel* fNameFields;  // the fields a template may hold
    QLabel* fMaxBytesLabel;
    QLabel* fKeepDatesLabel;
    QLabel* fIfLargerLabel;
    QLabel* fColourLabel;
};

}  // namespace tessaly
