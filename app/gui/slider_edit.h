// A numeric edit field with a pop-up slider: the text is read as an integer by its user; a
// small button at the right end opens a slider over the range for quick choices.
#pragma once

#include <QLineEdit>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QSlider;

namespace tessaly {

class TSliderEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit TSliderEdit(QWidget* Parent = nullptr);

    void SetRange(int Minimum, int Maximum);
    int Minimum() const { return fMinimum; }
    int Maximum() const { return fMaximum; }
    // The menu shown on a right click instead of the edit's own menu.
    void SetPopupMenu(QMenu* Menu) { fPopupMenu = Menu; }
    QMenu* PopupMenu() const { return fPopupMenu; }
    // Opens the slider below the field, set to the field's value; moving it writes the text.
    void ShowSlider();
    QSlider* Slider() const { return fSlider; }
    // The label attached above the field (its caption names the value).
    QLabel* AttachedLabel() const { return fLabel; }
    void AttachLabel(QLabel* Label);

  protected:
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void changeEvent(QEvent* Event) override;

  private:
    void PlaceLabel();

    int fMinimum = 1;
    int fMaximum = 5000;
    QMenu* fPopupMenu = nullptr;
    QAction* fOpen = nullptr;  // the button that opens the slider
    QFrame* fPopup = nullptr;
    QSlider* fSlider = nullptr;
    QLabel* fLabel = nullptr;
};

}  // namespace tessaly
