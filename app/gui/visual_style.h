// The application's look: the light Fusion style with the stylesheet carried in the
// program's resources.
#pragma once

class QApplication;
class QFont;

namespace tessaly {

// The window's font.
QFont WindowFont();

// Applies the style and font; returns false (the system look stays) when the stylesheet resource
// cannot be read.
bool ApplyVisualStyle(QApplication& App);

}  // namespace tessaly
