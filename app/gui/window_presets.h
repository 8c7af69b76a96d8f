// The window's presets menu on the preset files the command line reads and writes
// (app/batch/preset.h), in the user's presets folder (~/.config/tessaly/presets): the settings
// the window shows saved under a name, and a saved preset shown in the window's controls.
#pragma once

#include <QString>
#include <filesystem>

namespace tessaly {

class TForm1;

// Fills the presets menu: "Voreinstellung speichern …", then the saved presets by name (read
// again each time the menu opens, so presets saved by the command line are there too).
void FillPresetMenu(TForm1& Form);

// Asks for a name and saves what the window's controls say as the preset of that name
// (after asking whether to replace one of that name). A name that cannot be a file name,
// settings the controls cannot give, or a failed save are said; nothing is written then.
void SavePresetFromWindow(TForm1& Form);

// Reads the preset File onto the window's current settings and shows the result in the
// controls. A preset that cannot be read is said, with the file, line and key, and the
// controls stay as they were; settings the window has no control for are named.
void LoadPresetIntoWindow(TForm1& Form, const std::filesystem::path& File);

}  // namespace tessaly
