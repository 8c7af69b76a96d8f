// The save-options dialog: the options of one output format, built from the I/O parameters'
// field table, and the colour depth where the format offers several.
#pragma once

#include <QDialog>
#include <utility>
#include <vector>

#include "app/gui/run_adapter.h"

class QComboBox;
class QFormLayout;

namespace tessaly {

class TSaveOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    // Current holds the options chosen before (for any format); their values are shown.
    TSaveOptionsDialog(int FormatIndex, const std::vector<TOptionSetting>& Current,
                       int SamplesPerPixel, int BitsPerSample, QWidget* Parent = nullptr);

    // The options chosen before, with this format's replaced by what the dialog shows.
    std::vector<TOptionSetting> Options() const;
    // The chosen depth, 0 and 0 for "as the source".
    int SamplesPerPixel() const;
    int BitsPerSample() const;

  private:
    int fFormatIndex;
    std::vector<TOptionSetting> fOthers;
    std::vector<TOptionField> fFields;
    std::vector<QWidget*> fEditors;
    std::vector<TDepthChoice> fDepths;
    QComboBox* fDepth = nullptr;
};

}  // namespace tessaly
