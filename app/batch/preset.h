// Presets: the settings of a batch run that a user chooses, kept in a small JSON file, so
// that the command line (--preset, --save-preset) and the window's presets menu share them.
//
// A preset is one JSON object. Every key is optional: a key that is missing leaves its
// setting as it was, so a preset may hold only the few settings it is about. The keys, with
// the command line's option of each:
//
//   "width", "height"      integers from 1 (--width, --height)
//   "sizes"                a list of "WxH[:TEMPLATE]" (--size), in place of width and
//                          height when not empty: ["1600x1200", "320x240:{name}-thumb"]
//   "enlarge", "shrink"    true or false (--enlarge, --shrink)
//   "keep-aspect"          true or false (false: --no-keep-aspect)
//   "filter"               "lanczos3", "triangle", ... (as convert's --filter)
//   "effects"              a list of "grey", "sepia", "negative", applied in that order
//   "format"               "keep" or an output format's word: "jpg", "png", "rle", ...
//   "save-options"         an object of TIOParams fields and values (-o FIELD=VALUE):
//                          {"JPEG_Quality": "75", "TIFF_Compression": "ioTIFF_LZW"};
//                          a value may be a string, a number or true/false
//   "load-options"         the same for the load options (-i FIELD=VALUE)
//   "max-memory"           the bytes one load may hold at once, 0 for the default; an
//                          integer or a size as --max-memory takes it ("4G") (--max-memory)
//   "samples-per-pixel",   the save options' colour depth (0: the picture's own)
//   "bits-per-sample"
//   "keep-orientation"     true or false (--keep-orientation)
//   "auto-adjust-dpi"      true or false (--auto-adjust-dpi)
//   "metadata"             "keep", "strip" or "strip-gps" (--metadata)
//   "colour"               "keep" or "srgb" (--colour)
//   "name"                 a name template, "" for the source's name (--name)
//   "max-bytes"            the largest output in bytes, 0 for no limit (--max-bytes)
//   "keep-dates"           "off", "modified" or "exif" (--keep-dates [exif])
//   "if-larger"            "write", "copy" or "skip" (--if-larger)
//   "sharpen"              the amount, 0 (off) to 5 (--sharpen)
//   "fast"                 true or false (--fast)
//   "pages"                "all" or "first" (--pages)
//   "on-clash"             "skip", "number" or "fail" (--on-clash)
//   "jobs"                 files worked on at once, 0 for one per processor core (--jobs)
//
// The files named, the output folder and what the run does once (--dry-run, --report) are
// not part of a preset. Reading checks everything before it changes anything: an unknown
// key, a value of the wrong type or out of range, or a file that is not JSON is an error
// that names the file, the line and the key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/batch_plan.h"
#include "app/batch/batch_run.h"

namespace tessaly {

struct TPreset {
    // The settings a preset carries; Files, OutputFolder, the per-file lists and DryRun are
    // left alone by reading and not written.
    BatchSettings Batch;
    TClashPolicy OnClash = TClashPolicy::Skip;
};

// Reads the preset File into Preset: each key in it sets its setting, the others stay as
// they were. Returns the message of the first problem ("p.json, line 4: unknown key
// \"widht\""), Preset then unchanged: the file cannot be read, is not a regular file, is
// larger than 1 MiB, is not JSON, or has an unknown key or a bad value.
std::optional<std::string> LoadPreset(const std::filesystem::path& File, TPreset& Preset);

// The same for the text of a preset; Source names it in messages (usually the file's name).
std::optional<std::string> ReadPreset(std::string_view Text, const std::string& Source,
                                      TPreset& Preset);

// The text of a preset holding every key, one per line, in the order of the list above.
std::string PresetText(const TPreset& Preset);

// Writes PresetText(Preset) into File, replacing a file of that name in one step: a
// failure leaves the old file (or none), never a part of one. Returns the message of a
// failure.
std::optional<std::string> SavePreset(const std::filesystem::path& File, const TPreset& Preset);

// The folder of the user's presets: $XDG_CONFIG_HOME/tessaly/presets, else
// ~/.config/tessaly/presets (it may not exist).
std::filesystem::path PresetFolder();

// The presets in Folder: its regular *.json files, sorted by name; empty when the folder does
// not exist. A preset's name is its file's stem.
std::vector<std::filesystem::path> ListPresets(const std::filesystem::path& Folder);

}  // namespace tessaly
