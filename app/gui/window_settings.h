// What the window remembers between starts, in ~/.config/tessaly/tessaly.conf (QSettings,
// organisation and application "tessaly"; XDG_CONFIG_HOME moves it): the language, the last
// source and output folders, every option of the settings page with the save options, the
// menu's switches, and the window's size and position.
#pragma once

#include <QSettings>
#include <memory>

namespace tessaly {

class TForm1;

// The settings file of the window.
std::unique_ptr<QSettings> OpenWindowSettings();

// Writes what the window shows now.
void RememberWindow(const TForm1& Form);
// Sets the window's controls from what was remembered; what was not remembered (or no longer
// fits: a folder that is gone, a format this build does not write) keeps its start value.
// Returns the remembered source folder when it still exists, else an empty text.
QString RestoreWindow(TForm1& Form);

}  // namespace tessaly
