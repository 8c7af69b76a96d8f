/*
 * Implements a line edit with a trailing action that opens a popup frame holding a horizontal
 * slider; each slider move writes its integer into the text. ShowSlider seeds the slider from the
 * current text before showing it. SetRange keeps fMinimum and fMaximum in step with the slider. A
 * label passed to AttachLabel is repositioned just above the field on every move.
 */
#include "app/gui/slider_edit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QStyle>

namespace tessaly {

namespace {

// A small slider mark: a line with a knob.
QIcon SliderIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8a, 0x94, 0xa0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(5, 16, 27, 16);
    p.setPen(QPen(QColor(0x00, 0x67, 0xc0), 2));
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.drawEllipse(QPointF(19, 16), 6, 6);
    return QIcon(pm);
}

}  // namespace

TSliderEdit::TSliderEdit(QWidget* Parent) : QLineEdit(Parent) {
    // TrailingPosition puts the slider icon inside the right end of the edit.
    fOpen = addAction(SliderIcon(), TrailingPosition);
    fOpen->setToolTip(tr("Schieberegler"));
    connect(fOpen, &QAction::triggered, this, &TSliderEdit::ShowSlider);

    // A Qt::Popup window closes on a click outside it; its parent is the edit, so it is destroyed
    // along with the edit.
    fPopup = new QFrame(this, Qt::Popup);
    fPopup->setObjectName(QStringLiteral("SliderPopup"));
    fPopup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(fPopup);
    layout->setContentsMargins(6, 4, 6, 4);
    fSlider = new QSlider(Qt::Horizontal, fPopup);
    fSlider->setRange(fMinimum, fMaximum);
    fSlider->setSingleStep(1);
    fSlider->setPageStep(100);
    layout->addWidget(fSlider);
    // Every value change, from dragging as well as from keys or page steps, replaces the whole
    // text.
    connect(fSlider, &QSlider::valueChanged, this, [this](int v) { setText(QString::number(v)); });
}

void TSliderEdit::SetRange(int Minimum, int Maximum) {
    fMinimum = Minimum;
    fMaximum = Maximum;
    fSlider->setRange(Minimum, Maximum);
}

void TSliderEdit::ShowSlider() {
    bool ok = false;
    const int value = text().toInt(&ok);
    {
        // Blocking signals keeps the seeding from rewriting the text: for the text "abc", the
        // slider starts at fMinimum and the text stays "abc".
        const QSignalBlocker block(fSlider);
        fSlider->setValue(ok ? value : fMinimum);
    }
    // The popup is as wide as the field, with a minimum width of 220 pixels.
    fPopup->resize(std::max(width(), 220), 30);
    fPopup->move(mapToGlobal(QPoint(0, height())));
    fPopup->show();
    fSlider->setFocus();
}

void TSliderEdit::AttachLabel(QLabel* Label) {
    fLabel = Label;
    fLabel->setBuddy(this);
    PlaceLabel();
}

void TSliderEdit::PlaceLabel() {
    if (!fLabel) return;
    fLabel->adjustSize();
    // The label is placed 2 pixels above the field in the parent's coordinates, so it must share
    // the field's parent.
    fLabel->move(x(), y() - fLabel->height() - 2);
}

void TSliderEdit::moveEvent(QMoveEvent* Event) {
    QLineEdit::moveEvent(Event);
    PlaceLabel();
}

void TSliderEdit::contextMenuEvent(QContextMenuEvent* Event) {
    if (fPopupMenu) {
        fPopupMenu->popup(Event->globalPos());
        Event->accept();
        return;
    }
    QLineEdit::contextMenuEvent(Event);
}

void TSliderEdit::changeEvent(QEvent* Event) {
    // The tooltip is set again so that it follows a change of translator.
    if (Event->type() == QEvent::LanguageChange) fOpen->setToolTip(tr("Schieberegler"));
    QLineEdit::changeEvent(Event);
}

}  // namespace tessaly
