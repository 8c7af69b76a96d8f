// Output names made from a template such as "{parent}-{name}-{w}x{h}" or "{n:04}.{ext}":
// {name} the source's name without its extension, {ext} the output's extension (without the
// dot), {w} and {h} the saved size, {n} the file's number in the run (with a width: {n:04}),
// {date} the day the photo was taken (EXIF), else the source file's day, as YYYY-MM-DD, and
// {parent} the name of the source's folder. A template without {ext} gets the extension
// after it. Characters that file names on common systems do not allow become "_".
#pragma once

#include <optional>
#include <string>

namespace tessaly {

// What the fields of one output stand for. Fields not known yet (the saved size and the date
// before the picture is loaded) stay open: they are put in as written ("{w}").
struct TNameFields {
    std::string Name;    // {name}
    std::string Ext;     // {ext}, without the dot; empty when the name gets none
    std::string Parent;  // {parent}
    int Number = 0;      // {n}
    std::optional<int> Width, Height;  // {w}, {h}
    std::optional<std::string> Date;   // {date}
};

// Why a template cannot be used: an unknown or malformed field, a field left unclosed, a
// "/" or a name of "." or ".." that would leave the output folder, or an empty template.
// Nothing when it can.
std::optional<std::string> CheckNameTemplate(const std::string& Template);

// The file name a checked template gives with Fields, Suffix (" (2)") put before the
// extension. Field values are made safe ("/" and other characters file names do not allow
// become "_"), and a name that would be "." or ".." becomes "_".
std::string ExpandNameTemplate(const std::string& Template, const TNameFields& Fields,
                               const std::string& Suffix = {});

// Whether a checked template uses a field known only once the picture is loaded ({w}, {h},
// {date}).
bool NameTemplateNeedsPicture(const std::string& Template);

}  // namespace tessaly
