// The settings page's "Mehr" section: the output controls beyond the page's own, each a
// field of the batch settings that the command line sets with an option of its own: the
// name template (--name), further sizes (--size), the byte limit (--max-bytes), the
// outputs' dates (--keep-dates),
// outputs larger than their sources (--if-larger), sharpening (--sharpen), colours
// (--colour) and the memory one load may hold (--max-memory). Every control starts at the
// value that changes nothing.
#pragma once

#include <QGroupBox>
#include <QString>
#include <optional>
#include <vector>

#include "app/batch/batch_run.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace tessaly {

// How the window shows a run's sizes: the settings page's width and height are one of them,
// and the section's further sizes the others. The page's box is the first size without a
// template of its own; when every size has one, the first, its template then shown as the
// name template (the same outputs, every other size being named by its own).
struct TWindowSizes {
    TOutputSize Main;
    std::vector<TOutputSize> Further;
    std::string NameTemplate;
};
TWindowSizes SplitSizes(const BatchSettings& Settings);

class TMoreBox : public QGroupBox {
    Q_OBJECT
  public:
    explicit TMoreBox(QWidget* Parent = nullptr);

    QLineEdit* NameTemplate;  // empty: the source's name
    // Sizes written beside the page's width and height, as --size takes them, separated by
    // commas: "320x240:{name}-thumb, 800x600"; empty: the page's size alone.
    QLineEdit* Sizes;
    QLineEdit* MaxBytes;  // empty: no limit; "300k", "2M"
    // The choices in the order of their enumerations, each item's data the word a preset
    // file gives it, which is also what the window remembers.
    QComboBox* KeepDates;  // TKeepDates: "off", "modified", "exif"
    QComboBox* IfLarger;   // TIfLarger: "write", "copy", "skip"
    QCheckBox* Sharpen;
    QDoubleSpinBox* SharpenAmount;  // used while Sharpen is ticked
    QComboBox* Colour;              // TColourChoice: "keep", "srgb"
    QLineEdit* MaxMemory;           // empty: the load limits' default; "512M", "4G"

    // Puts what the controls say into Settings, whose target box is the page's. With further
    // sizes, Settings.Sizes is the page's size (named by the name template) followed by them.
    // Returns why a typed value cannot be used (a template with an unknown field, a byte
    // limit of 0, a size that is not WxH or two sizes that would share their names, a memory
    // limit that is no size), naming the control; Settings keeps what it had for that field
    // then.
    std::optional<QString> ReadInto(BatchSettings& Settings) const;
    // Shows Settings' values (of the sizes, those SplitSizes does not put on the page).
    void Show(const BatchSettings& Settings);
    // The memory limit the section's field gives, 0 (the default) when it is empty or not a
    // size.
    int64_t MemoryLimit() const;
    // How many controls differ from the value that changes nothing.
    int ChangedCount() const;
    // Sets every text in the installed language (also on each LanguageChange).
    void RetranslateUi();
    // The words a reader's reason uses to say how to raise the memory limit, replaced by
    // words naming this section's setting, in the installed language.
    QString WithWindowWords(const QString& Reason) const;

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
    QLabel* fSizesLabel;
    QLabel* fMaxBytesLabel;
    QLabel* fKeepDatesLabel;
    QLabel* fIfLargerLabel;
    QLabel* fColourLabel;
    QLabel* fMaxMemoryLabel;
};

}  // namespace tessaly
