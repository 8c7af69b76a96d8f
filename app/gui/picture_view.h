// A picture view: shows one image fitted into the widget (small images enlarged too); the
// mouse wheel zooms around the cursor and dragging pans a zoomed image.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tessaly {

class TPictureView : public QWidget {
    Q_OBJECT
  public:
    explicit TPictureView(QWidget* Parent = nullptr);

    // Shows Image fitted into the view.
    void SetImage(const QImage& Image);
    const QImage& Image() const { return fImage; }
    // Shows nothing.
    void Clear();
    // Fits the whole image into the view, enlarging small images too.
    void Fit();
    // Painting is suspended between LockPaint and UnlockPaint, so that intermediate states
    // are not drawn; UnlockPaint repaints.
    void LockPaint();
    void UnlockPaint();
    bool PaintLocked() const { return fLockCount > 0; }
    // Scale of the image on screen (1 = one image pixel per screen pixel).
    double Zoom() const { return fZoom; }

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

  private:
    double FitZoom() const;
    void ClampOffset();

    QImage fImage;
    double fZoom = 1.0;
    bool fFitted = true;
    QPointF fOffset;  // top-left corner of the image in widget coordinates
    QPointF fDragStart;
    int fLockCount = 0;
};

}  // namespace tessaly
