/*
 * Paints one QImage scaled by a zoom factor at an offset, the image's top-left in widget
 * coordinates. Fit resets both so the whole image fills the widget, centred. Wheel zoom drops
 * fitted mode, after which dragging pans, and ClampOffset keeps a larger image against its edges
 * and a smaller one centred. While fitted, a resize refits; otherwise it only reclamps. LockPaint
 * and UnlockPaint nest through a counter, and nothing is painted while it is above zero.
 */
#include "app/gui/picture_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tessaly {

TPictureView::TPictureView(QWidget* Parent) : QWidget(Parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(32, 32);
}

void TPictureView::SetImage(const QImage& Image) {
    fImage = Image;
    Fit();
}

void TPictureView::Clear() {
    fImage = QImage();
    Fit();
}

double TPictureView::FitZoom() const {
    if (fImage.isNull()) return 1.0;
    // The smaller ratio makes the whole image fit: 400x200 in a 200x200 view gives min(0.5, 1.0) =
    // 0.5; a null image gives 1.0, which avoids dividing by a zero size.
    return std::min(double(width()) / fImage.width(), double(height()) / fImage.height());
}

void TPictureView::Fit() {
    fFitted = true;
    fZoom = FitZoom();
    fOffset =
        QPointF((width() - fImage.width() * fZoom) / 2, (height() - fImage.height() * fZoom) / 2);
    // With that 0.5 example the offset becomes (0, 50). While painting is locked, no update is
    // queued; UnlockPaint repaints.
    if (fLockCount == 0) update();
}

void TPictureView::LockPaint() { ++fLockCount; }

void TPictureView::UnlockPaint() {
    // The guard keeps an unmatched UnlockPaint from driving the count negative; only the last
    // matching unlock repaints.
    if (fLockCount > 0 && --fLockCount == 0) update();
}

void TPictureView::ClampOffset() {
    // A zoomed image that is larger than the view cannot be dragged away from its edges; a
    // smaller one stays centred.
    const double iw = fImage.width() * fZoom, ih = fImage.height() * fZoom;
    if (iw <= width())
        fOffset.setX((width() - iw) / 2);
    else
        fOffset.setX(std::clamp(fOffset.x(), width() - iw, 0.0));
    if (ih <= height())
        fOffset.setY((height() - ih) / 2);
    else
        fOffset.setY(std::clamp(fOffset.y(), height() - ih, 0.0));
}

void TPictureView::paintEvent(QPaintEvent*) {
    if (fLockCount > 0) return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (fImage.isNull()) {
        p.setPen(QColor(0xdf, 0xe2, 0xe6));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    // Show transparency on a light checkerboard.
    const QRectF target(fOffset, QSizeF(fImage.width() * fZoom, fImage.height() * fZoom));
    if (fImage.hasAlphaChannel()) {
        QPixmap tile(16, 16);
        tile.fill(QColor(255, 255, 255));
        QPainter tp(&tile);
        tp.fillRect(0, 0, 8, 8, QColor(225, 225, 225));
        tp.fillRect(8, 8, 8, 8, QColor(225, 225, 225));
        p.fillRect(target, QBrush(tile));
    }
    // Smooth filtering is used only below 4x, so at high zoom single pixels show as sharp blocks.
    p.setRenderHint(QPainter::SmoothPixmapTransform, fZoom < 4.0);
    p.drawImage(target, fImage);
    p.setPen(QColor(0xdf, 0xe2, 0xe6));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TPictureView::resizeEvent(QResizeEvent*) {
    if (fFitted)
        Fit();
    else
        ClampOffset();
}

void TPictureView::wheelEvent(QWheelEvent* Event) {
    if (fImage.isNull()) return;
    // One wheel notch is 120 units and multiplies the zoom by 1.25: from 1.0, one notch in gives
    // 1.25 and two notches out give 0.64.
    const double steps = Event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    // The lower bound is the fit zoom but never above 1, so a small picture can still be zoomed
    // out to its real size.
    const double minZoom = std::min(FitZoom(), 1.0), maxZoom = 32.0;
    const double zoom = std::clamp(fZoom * std::pow(1.25, steps), minZoom, maxZoom);
    // Keep the image point under the cursor where it is.
    const QPointF pos = Event->position();
    // The image point under the cursor is found at the old zoom, then placed back under the cursor
    // at the new zoom.
    const QPointF imagePoint = (pos - fOffset) / fZoom;
    fZoom = zoom;
    fFitted = false;
    fOffset = pos - imagePoint * fZoom;
    ClampOffset();
    update();
    Event->accept();
}

// The grab point is kept relative to the image's corner, so the image follows the cursor without
// jumping.
void TPictureView::mousePressEvent(QMouseEvent* Event) { fDragStart = Event->position() - fOffset; }

void TPictureView::mouseMoveEvent(QMouseEvent* Event) {
    // Panning needs the left button and is ignored in fitted mode, where the image already lies in
    // the view.
    if (!(Event->buttons() & Qt::LeftButton) || fFitted) return;
    fOffset = Event->position() - fDragStart;
    ClampOffset();
    update();
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent*) { Fit(); }

}  // namespace tessaly
