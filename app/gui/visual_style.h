// The application's look: the light Fusion style with the stylesheet carried in the
// program's resources.
#pragma once

#include <QString>

class QApplication;
class QFont;

namespace tessaly {

// The window's font.
QFont WindowFont();

// Applies the style and font; returns false (the system look stays) when the stylesheet resource
// cannot be read.
bool ApplyVisualStyle(QApplication& App);
// What the user is told when ApplyVisualStyle failed, in the window's language.
QString StyleMissingMessage();

}  // namespace tessaly
