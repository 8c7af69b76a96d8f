/*
 * Reads and writes presets as JSON through one table of keys. Each entry pairs a reader, which
 * checks a value and sets the settings, with a writer, which turns the settings back into JSON.
 * ReadPreset parses with a callback that records each key's line by its path and refuses deep
 * nesting. It then rejects unknown keys, runs the reader of each key present in table order on a
 * copy, checks the sizes against the name template, and only then commits the copy. Readers fail
 * by throwing TProblem from TValue; ReadPreset turns that into a message with the source and the
 * key's line. LoadPreset bounds the file before handing its text on, and SavePreset writes
 * PresetText through a TOutputFile committed over the target.
 */
#include "app/batch/preset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <system_error>

#include "app/batch/closest_word.h"
#include "app/batch/memory_limit.h"
#include "app/batch/output_file.h"
#include "app/batch/output_formats.h"
#include "app/batch/output_sizes.h"
#include "app/batch/size_rule.h"
#include "io/params.h"

namespace tessaly {

namespace {

// Keys keep the order they are written in.
using TJson = nlohmann::ordered_json;

// A preset is a handful of lines; anything much larger is not one.
constexpr std::uintmax_t kMaxPresetBytes = 1 << 20;
// The deepest nesting a preset has is an object in an object; deeper is refused while
// parsing, so no deep structure is ever built.
constexpr int kMaxDepth = 4;

// A problem with one key: Path is the key ("width") or the key within a key
// ("save-options/JPEG_Quality"), which finds its line.
struct TProblem {
    // Path is looked up in ReadPreset's keyLines, which uses the same form: a top-level key, or
    // "outer/inner" for a key within one. A path not found there gives a message without a line.
    std::string Path;
    std::string Message;
};

// How a JSON value is shown in a message: scalars as written, containers by their kind.
std::string Shown(const TJson& V) {
    // Containers are named, not dumped, so the message stays one short phrase whatever the list or
    // object holds.
    if (V.is_array()) return "a list";
    if (V.is_object()) return "an object";
    // dump() keeps a string's quotes, so the string "800" shows as "\"800\"" and is told apart
    // from the number 800.
    return V.dump();
}

// A word of a setting with a few values ("strip-gps" for TMetadataChoice::StripGPS).
template <class E>
struct TWord {
    const char* Word;
    E Value;
};

constexpr TWord<TMetadataChoice> kMetadataWords[] = {{"keep", TMetadataChoice::Keep},
                                                     {"strip", TMetadataChoice::Strip},
                                                     {"strip-gps", TMetadataChoice::StripGPS}};
constexpr TWord<TColourChoice> kColourWords[] = {{"keep", TColourChoice::Keep},
                                                 {"srgb", TColourChoice::Srgb}};
constexpr TWord<TKeepDates> kKeepDatesWords[] = {
    {"off", TKeepDates::No}, {"modified", TKeepDates::Modified}, {"exif", TKeepDates::Exif}};
constexpr TWord<TIfLarger> kIfLargerWords[] = {
    {"write", TIfLarger::Write}, {"copy", TIfLarger::Copy}, {"skip", TIfLarger::Skip}};
constexpr TWord<bool> kPagesWords[] = {{"all", true}, {"first", false}};
constexpr TWord<TClashPolicy> kClashWords[] = {
    {"skip", TClashPolicy::Skip}, {"number", TClashPolicy::Number}, {"fail", TClashPolicy::Fail}};

// Linear search; a value missing from the table falls back to the first entry's word, so a writer
// always yields a word. Words must hold at least one entry, since front() is used.
template <class E>
const char* WordOf(std::span<const TWord<E>> Words, E Value) {
    for (const TWord<E>& w : Words)
        if (w.Value == Value) return w.Word;
    return Words.front().Word;
}

// The value of one key, with the checks of its type and range; each failure names the key.
class TValue {
  public:
    // fValue is a reference, so a TValue must not outlive the JSON it was made from. ReadPreset
    // makes them from root, which lives through all reading.
    TValue(const TJson& Value, std::string Path) : fValue(Value), fPath(std::move(Path)) {}

    // "\"width\" needs an integer from 1, got \"800\"".
    [[noreturn]] void Fail(const std::string& Why) const {
        // The whole path goes into the message: "\"width\" needs an integer from 1 to 2147483647,
        // got \"800\"".
        throw TProblem{fPath, "\"" + fPath + "\" " + Why + ", got " + Shown(fValue)};
    }
    // For a reason that shows the value itself: "\"name\": the name template ...".
    [[noreturn]] void FailBecause(const std::string& Reason) const {
        // The message names only the top key ("save-options/JPEG_Quality" gives "\"save-options\":
        // ..."). The thrown Path stays whole, so the line lookup still finds the inner key's line.
        const std::string key = fPath.substr(0, fPath.find('/'));
        throw TProblem{fPath, "\"" + key + "\": " + Reason};
    }

    bool Bool() const {
        if (!fValue.is_boolean()) Fail("needs true or false");
        return fValue.get<bool>();
    }

    // A parsed 800.0 is a float, not an integer, and fails. With Max at the int64 maximum the text
    // is just "needs an integer from 0".
    int64_t Integer(int64_t Min, int64_t Max) const {
        const std::string range =
            "needs an integer from " + std::to_string(Min) +
            (Max == std::numeric_limits<int64_t>::max() ? "" : " to " + std::to_string(Max));
        if (fValue.is_number_unsigned()) {
            // nlohmann stores non-negative integers as unsigned. Comparing before get<int64_t>
            // keeps a value such as 18446744073709551615 from wrapping into range.
            if (fValue.get<uint64_t>() > uint64_t(Max)) Fail(range);
        } else if (!fValue.is_number_integer()) {
            Fail(range);
        }
        const int64_t n = fValue.get<int64_t>();
        if (n < Min || n > Max) Fail(range);
        return n;
    }

    double Number(double Min, double Max) const {
        std::ostringstream range;
        range << "needs a number from " << Min << " to " << Max;
        if (!fValue.is_number()) Fail(range.str());
        const double v = fValue.get<double>();
        // Written negated so that a NaN, which compares false both ways, also fails.
        if (!(v >= Min && v <= Max)) Fail(range.str());
        return v;
    }

    // Bytes as an integer from 0 or as a size the command line takes ("4G", "512M").
    int64_t ByteSize() const {
        // A string that ParseByteSize refuses falls through to the integer test, which fails for
        // any string and gives the combined message.
        if (fValue.is_string())
            if (const std::optional<int64_t> bytes = ParseByteSize(fValue.get<std::string>()))
                return *bytes;
        // An unsigned value must fit int64_t; a signed one is a negative parse and fails the >= 0
        // test, so -1 is refused.
        const bool inRange = fValue.is_number_unsigned()
                                 ? fValue.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())
                                 : fValue.is_number_integer() && fValue.get<int64_t>() >= 0;
        if (!inRange) Fail("needs an integer from 0 or a size such as \"512M\" or \"4G\"");
        return fValue.get<int64_t>();
    }

    std::string String() const {
        if (!fValue.is_string()) Fail("needs a string");
        return fValue.get<std::string>();
    }

    template <class E>
    E Choice(std::span<const TWord<E>> Words) const {
        // Builds the list for the message: for keep/strip/strip-gps it gives "\"keep\", \"strip\"
        // or \"strip-gps\"", and for two words "\"keep\" or \"srgb\"".
        std::string choices;
        for (const TWord<E>& w : Words)
            choices += (choices.empty()       ? "\""
                        : &w == &Words.back() ? " or \""
                                              : ", \"") +
                       std::string(w.Word) + "\"";
        // Matching is exact and case-sensitive ("Keep" fails). A non-string value fails too.
        if (fValue.is_string())
            for (const TWord<E>& w : Words)
                if (fValue.get<std::string>() == w.Word) return w.Value;
        Fail("takes " + choices);
    }

    // The items of a list, each named by the key.
    std::vector<TValue> Items() const {
        if (!fValue.is_array()) Fail("needs a list");
        std::vector<TValue> items;
        // Each item carries the list's own path, so a bad item reports the list key's line.
        for (const TJson& v : fValue) items.emplace_back(v, fPath);
        return items;
    }

    // The keys and values of an object, each value named by its key within this one.
    std::vector<std::pair<std::string, TValue>> Members() const {
        if (!fValue.is_object()) Fail("needs an object");
        std::vector<std::pair<std::string, TValue>> members;
        for (const auto& [key, v] : fValue.items())
            members.emplace_back(key, TValue(v, fPath + "/" + key));
        return members;
    }

    // A field's value as TIOParams reads it: a string, a number or true/false.
    std::string FieldText() const {
        // A string is taken without quotes; a number or boolean as dumped: 75 gives "75", true
        // gives "true", 0.5 gives "0.5".
        if (fValue.is_string()) return fValue.get<std::string>();
        if (fValue.is_number() || fValue.is_boolean()) return fValue.dump();
        Fail("needs a string, a number or true/false");
    }

  private:
    const TJson& fValue;
    std::string fPath;
};

// What reading a preset learns beyond the settings themselves.
struct TReadState {
    // Set by the "format" reader; ReadPreset acts on it only after every key has been read.
    bool Rle = false;  // "format": "rle", BMP with RLE compression
};

// Field settings read from an object, each checked against the field table.
std::vector<TFieldSetting> ReadFieldSettings(const TValue& V) {
    std::vector<TFieldSetting> settings;
    for (const auto& [field, value] : V.Members()) {
        TFieldSetting s{field, value.FieldText()};
        // A fresh probe per setting checks the field and value here, where the key's line is
        // known. The probe is then dropped and only the text is kept.
        TIOParams probe;
        std::string error;
        if (!probe.SetFieldText(s.Field, s.Value, error))
            value.FailBecause(error.empty() ? "bad option " + s.Field + "=" + s.Value : error);
        settings.push_back(std::move(s));
    }
    return settings;
}

TJson WriteFieldSettings(const std::vector<TFieldSetting>& Settings) {
    TJson object = TJson::object();
    // Values are always written as strings, so 75 comes back as "75", which ReadFieldSettings
    // accepts. A later setting of the same field overwrites an earlier one.
    for (const TFieldSetting& s : Settings) object[s.Field] = s.Value;
    return object;
}

// A colour depth of the save options, checked as the field Field would take it.
int32_t ReadDepth(const TValue& V, const char* Field) {
    // 0 means the picture's own depth and skips the probe; 1 to 64 must also be accepted by the
    // named field.
    const int32_t n = int32_t(V.Integer(0, 64));
    TIOParams probe;
    std::string error;
    if (n > 0 && !probe.SetFieldText(Field, std::to_string(n), error))
        V.Fail("is not a depth the save options take");
    return n;
}

// One key of a preset: how it is read into the settings and written from them.
struct TPresetKey {
    const char* Name;
    // Reads V into P and fails by throwing TProblem through TValue. State carries what must be
    // applied after all keys are read.
    void (*Read)(const TValue& V, TPreset& P, TReadState& State);
    TJson (*Write)(const TPreset& P);
};

// Width and height are stored as int32_t, so their range stops at its maximum.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// This order is both the order the keys are read in and the order PresetText writes them.
const TPresetKey kKeys[] = {
    {"width",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.TargetWidth = int32_t(V.Integer(1, kInt32Max));
     },
     [](const TPreset& P) { return TJson(P.Batch.TargetWidth); }},
    {"height",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.TargetHeight = int32_t(V.Integer(1, kInt32Max));
     },
     [](const TPreset& P) { return TJson(P.Batch.TargetHeight); }},
    {"sizes",
     [](const TValue& V, TPreset& P, TReadState&) {
         // The list replaces any earlier sizes as a whole; an empty list clears them.
         std::vector<TOutputSize> sizes;
         for (const TValue& item : V.Items()) {
             const std::string text = item.String();
             TOutputSize size;
             if (const std::optional<TOutputSizeError> error = ParseOutputSize(text, size)) {
                 // A form error, e.g. "0x240", shows the item's own value. Fail never returns, so
                 // a template error is reached only when BadForm is false.
                 if (error->BadForm) item.Fail("takes \"WxH[:TEMPLATE]\" with sides of at least 1");
                 // The item's path is "sizes", so this gives "\"sizes\": 320x240:...: " followed
                 // by the template's error.
                 item.FailBecause(text + ": " + error->TemplateError);
             }
             sizes.push_back(std::move(size));
         }
         P.Batch.Sizes = std::move(sizes);
     },
     [](const TPreset& P) {
         TJson list = TJson::array();
         // Written back in the form ParseOutputSize reads.
         for (const TOutputSize& size : P.Batch.Sizes) list.push_back(OutputSizeText(size));
         return list;
     }},
    {"enlarge", [](const TValue& V, TPreset& P, TReadState&) { P.Batch.EnlargeSmaller = V.Bool(); },
     [](const TPreset& P) { return TJson(P.Batch.EnlargeSmaller); }},
    {"shrink", [](const TValue& V, TPreset& P, TReadState&) { P.Batch.ShrinkLarger = V.Bool(); },
     [](const TPreset& P) { return TJson(P.Batch.ShrinkLarger); }},
    {"keep-aspect", [](const TValue& V, TPreset& P, TReadState&) { P.Batch.KeepAspect = V.Bool(); },
     [](const TPreset& P) { return TJson(P.Batch.KeepAspect); }},
    {"filter",
     [](const TValue& V, TPreset& P, TReadState&) {
         const std::optional<int> f = ParseFilter(V.String());
         if (!f) V.Fail("names no resampling filter (lanczos3, triangle, bicubic, ...)");
         P.Batch.ResampleFilter = TResampleFilter(*f);
     },
     [](const TPreset& P) { return TJson(FilterName(P.Batch.ResampleFilter)); }},
    {"effects",
     [](const TValue& V, TPreset& P, TReadState&) {
         // Cleared first so the list replaces the effects set before; an empty list turns all
         // three off. "gray" is read like "grey" but written back as "grey".
         P.Batch.Grey = P.Batch.Sepia = P.Batch.Negative = false;
         for (const TValue& item : V.Items()) {
             const std::string e = item.String();
             if (e == "grey" || e == "gray")
                 P.Batch.Grey = true;
             else if (e == "sepia")
                 P.Batch.Sepia = true;
             else if (e == "negative")
                 P.Batch.Negative = true;
             else
                 item.Fail("takes \"grey\", \"sepia\" and \"negative\"");
         }
     },
     [](const TPreset& P) {
         TJson list = TJson::array();
         if (P.Batch.Grey) list.push_back("grey");
         if (P.Batch.Sepia) list.push_back("sepia");
         if (P.Batch.Negative) list.push_back("negative");
         return list;
     }},
    {"format",
     [](const TValue& V, TPreset& P, TReadState& State) {
         const std::string word = V.String();
         // Each read of "format" decides Rle afresh, so "keep" or a plain word never keeps an
         // earlier RLE choice.
         State.Rle = false;
         if (word == "keep") {
             P.Batch.OutputFormatIndex = ofKeep;
             return;
         }
         const std::span<const TOutputFormat> formats = OutputFormats();
         for (size_t i = 0; i < formats.size(); ++i) {
             // An entry's RleWord selects the same index as its Word but marks Rle. Empty words
             // never match, so an entry without a word cannot be chosen by name.
             const bool rle = !formats[i].RleWord.empty() && word == formats[i].RleWord;
             if (rle || (!formats[i].Word.empty() && word == formats[i].Word)) {
                 P.Batch.OutputFormatIndex = int(i);
                 State.Rle = rle;
                 return;
             }
         }
         V.Fail(
             "names no output format (\"keep\", \"jpg\", \"png\", ... as tessaly-cli "
             "--help lists them)");
     },
     [](const TPreset& P) {
         // Writing gives Word, never RleWord, so an RLE preset writes the plain word. An index not
         // found, or an entry without a word, writes "keep".
         const TOutputFormat* f = FindOutputFormat(P.Batch.OutputFormatIndex);
         return TJson(f && !f->Word.empty() ? std::string(f->Word) : std::string("keep"));
     }},
    {"save-options",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.SaveOptions = ReadFieldSettings(V); },
     [](const TPreset& P) { return WriteFieldSettings(P.Batch.SaveOptions); }},
    {"load-options",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.LoadOptions = ReadFieldSettings(V); },
     [](const TPreset& P) { return WriteFieldSettings(P.Batch.LoadOptions); }},
    {"max-memory",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.MaxMemory = V.ByteSize(); },
     [](const TPreset& P) { return TJson(P.Batch.MaxMemory); }},
    {"samples-per-pixel",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.SaveOptionSamplesPerPixel = ReadDepth(V, "SamplesPerPixel");
     },
     [](const TPreset& P) { return TJson(P.Batch.SaveOptionSamplesPerPixel); }},
    {"bits-per-sample",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.SaveOptionBitsPerSample = ReadDepth(V, "BitsPerSample");
     },
     [](const TPreset& P) { return TJson(P.Batch.SaveOptionBitsPerSample); }},
    {"keep-orientation",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.AutoOrient = !V.Bool(); },
     [](const TPreset& P) { return TJson(!P.Batch.AutoOrient); }},
    {"auto-adjust-dpi",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.AutoAdjustDPI = V.Bool(); },
     [](const TPreset& P) { return TJson(P.Batch.AutoAdjustDPI); }},
    {"metadata",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.Metadata = V.Choice<TMetadataChoice>(kMetadataWords);
     },
     [](const TPreset& P) {
         return TJson(WordOf<TMetadataChoice>(kMetadataWords, P.Batch.Metadata));
     }},
    {"colour",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.Colour = V.Choice<TColourChoice>(kColourWords);
     },
     [](const TPreset& P) { return TJson(WordOf<TColourChoice>(kColourWords, P.Batch.Colour)); }},
    {"name",
     [](const TValue& V, TPreset& P, TReadState&) {
         const std::string name = V.String();
         // An empty name is taken without a check; only a non-empty template must pass
         // CheckNameTemplate.
         if (!name.empty())
             if (const std::optional<std::string> error = CheckNameTemplate(name))
                 V.FailBecause(*error);
         P.Batch.NameTemplate = name;
     },
     [](const TPreset& P) { return TJson(P.Batch.NameTemplate); }},
    {"max-bytes",
     [](const TValue& V, TPreset& P, TReadState&) {
         // A plain integer only; unlike "max-memory", no size words such as "4G" are taken.
         P.Batch.MaxBytes = V.Integer(0, std::numeric_limits<int64_t>::max());
     },
     [](const TPreset& P) { return TJson(P.Batch.MaxBytes); }},
    {"keep-dates",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.KeepDates = V.Choice<TKeepDates>(kKeepDatesWords);
     },
     [](const TPreset& P) {
         return TJson(WordOf<TKeepDates>(kKeepDatesWords, P.Batch.KeepDates));
     }},
    {"if-larger",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.IfLarger = V.Choice<TIfLarger>(kIfLargerWords);
     },
     [](const TPreset& P) { return TJson(WordOf<TIfLarger>(kIfLargerWords, P.Batch.IfLarger)); }},
    {"sharpen",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.Sharpen = V.Number(0, kMaxSharpen); },
     [](const TPreset& P) { return TJson(P.Batch.Sharpen); }},
    {"fast", [](const TValue& V, TPreset& P, TReadState&) { P.Batch.Fast = V.Bool(); },
     [](const TPreset& P) { return TJson(P.Batch.Fast); }},
    {"pages",
     [](const TValue& V, TPreset& P, TReadState&) {
         P.Batch.AllPages = V.Choice<bool>(kPagesWords);
     },
     [](const TPreset& P) { return TJson(WordOf<bool>(kPagesWords, P.Batch.AllPages)); }},
    {"on-clash",
     [](const TValue& V, TPreset& P, TReadState&) {
         // Sets TPreset's own OnClash, which lies outside Batch.
         P.OnClash = V.Choice<TClashPolicy>(kClashWords);
     },
     [](const TPreset& P) { return TJson(WordOf<TClashPolicy>(kClashWords, P.OnClash)); }},
    {"jobs",
     [](const TValue& V, TPreset& P, TReadState&) { P.Batch.Jobs = int(V.Integer(0, 1024)); },
     [](const TPreset& P) { return TJson(std::max(0, P.Batch.Jobs)); }},
};

// A character iterator that notes how far the parser has read, so that a key's line is
// known when the parser reports the key.
class TTrackingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TTrackingIterator() = default;
    TTrackingIterator(const char* Pos, const char** Furthest) : fPos(Pos), fFurthest(Furthest) {}
    reference operator*() const {
        // Records one past the furthest character dereferenced, so furthest minus the start counts
        // the bytes the parser has looked at. Copies share fFurthest, so any copy's reads count.
        if (fFurthest && fPos >= *fFurthest) *fFurthest = fPos + 1;
        return *fPos;
    }
    TTrackingIterator& operator++() {
        ++fPos;
        return *this;
    }
    TTrackingIterator operator++(int) {
        TTrackingIterator old = *this;
        ++fPos;
        return old;
    }
    // Compares positions only, so first and last meet however their fFurthest pointers differ.
    bool operator==(const TTrackingIterator& Other) const { return fPos == Other.fPos; }

  private:
    const char* fPos = nullptr;
    const char** fFurthest = nullptr;
};

// Refused while parsing: nesting deeper than a preset has.
struct TTooDeep {
    size_t Offset;
};

// The 1-based line of the byte at Offset.
int LineAt(std::string_view Text, size_t Offset) {
    Offset = std::min(Offset, Text.size());
    return 1 + int(std::count(Text.begin(), Text.begin() + std::ptrdiff_t(Offset), '\n'));
}

// The parser's own words of a syntax error, without its prefix and position
// ("[json.exception.parse_error.101] parse error at line 3, column 5: ").
std::string SyntaxDetail(const char* What) {
    std::string text = What;
    const size_t column = text.find("column ");
    // The ": " is searched after "column ", skipping the prefix. Without "column " the search
    // starts at the beginning, and with no ": " the whole text is kept.
    const size_t colon = text.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

std::optional<std::string> ReadPreset(std::string_view Text, const std::string& Source,
                                      TPreset& Preset) {
    // Parse, noting the line of every key by its path ("save-options/JPEG_Quality").
    std::map<std::string, int> keyLines;
    std::vector<std::string> path;
    const char* furthest = Text.data();
    TJson root;
    try {
        const TTrackingIterator first(Text.data(), &furthest);
        const TTrackingIterator last(Text.data() + Text.size(), &furthest);
        // Returning true keeps every value; the callback is used only to note lines and refuse
        // depth.
        root = TJson::parse(first, last, [&](int Depth, TJson::parse_event_t Event, TJson& Parsed) {
            // Thrown before the deeper value is built. TTooDeep is not a parse_error, so it is
            // caught on its own.
            if (Depth > kMaxDepth) throw TTooDeep{size_t(furthest - Text.data())};
            if (Event == TJson::parse_event_t::key && Depth >= 1) {
                // Resizing to Depth drops the deeper parts of the previous key: a key at depth 1
                // makes ["width"], and one inside "save-options" keeps that part and sets the
                // second.
                path.resize(size_t(Depth));
                path.back() = Parsed.get<std::string>();
                std::string key;
                for (const std::string& p : path) key += (key.empty() ? "" : "/") + p;
                // furthest - 1 is the last byte read, the key's closing quote. A path that appears
                // twice keeps the later line.
                keyLines[key] = LineAt(Text, size_t(furthest - Text.data()) - 1);
            }
            return true;
        });
    } catch (const TJson::parse_error& e) {
        // e.byte counts from 1, so minus 1 gives the offset of the offending byte.
        return Source + ", line " + std::to_string(LineAt(Text, e.byte > 0 ? e.byte - 1 : 0)) +
               ": not valid JSON: " + SyntaxDetail(e.what());
    } catch (const TTooDeep& d) {
        return Source + ", line " + std::to_string(LineAt(Text, d.Offset)) +
               ": nested deeper than a preset is";
    }
    // A top-level list, string or number is refused before any key is read.
    if (!root.is_object()) return Source + ", line 1: a preset is a JSON object ({ ... })";

    // All reading works on a copy; Preset is assigned only at the end, so any failure leaves it as
    // it was.
    TPreset next = Preset;
    TReadState state;
    try {
        std::vector<std::string> names;
        for (const TPresetKey& k : kKeys) names.emplace_back(k.Name);
        // Unknown keys are all checked before any reader runs; the first in file order is
        // reported.
        for (const auto& [key, value] : root.items()) {
            if (std::find(names.begin(), names.end(), key) != names.end()) continue;
            const std::optional<std::string> meant = ClosestWord(key, names);
            throw TProblem{key, "unknown key \"" + key + "\"" +
                                    (meant ? " (did you mean \"" + *meant + "\"?)" : "")};
        }
        // In the order of the table, so that "format" sees the save options it may add to.
        for (const TPresetKey& k : kKeys)
            if (const auto it = root.find(k.Name); it != root.end())
                k.Read(TValue(*it, k.Name), next, state);
        // The sizes together with the name template, which may come from either.
        if (std::optional<std::string> error =
                CheckOutputSizes(next.Batch.Sizes, next.Batch.NameTemplate))
            throw TProblem{"sizes", "\"sizes\": " + *error};
    } catch (const TProblem& p) {
        const auto line = keyLines.find(p.Path);
        return Source + (line == keyLines.end() ? "" : ", line " + std::to_string(line->second)) +
               ": " + p.Message;
    }
    // "rle" is the BMP entry with RLE compression; an explicit save option still wins.
    if (state.Rle)
        next.Batch.SaveOptions.insert(next.Batch.SaveOptions.begin(),
                                      {"BMP_Compression", "ioBMP_RLE"});
    // Reached only when every key and the sizes check passed.
    Preset = std::move(next);
    return std::nullopt;
}

std::optional<std::string> LoadPreset(const std::filesystem::path& File, TPreset& Preset) {
    const std::string name = File.string();
    std::error_code ec;
    // The error_code overloads do not throw; a check that fails reads as false and falls through
    // to "does not exist".
    if (!std::filesystem::is_regular_file(File, ec)) {
        if (std::filesystem::is_directory(File, ec)) return name + " is a folder, not a preset";
        if (std::filesystem::exists(File, ec)) return name + " is not a regular file";
        return name + " does not exist";
    }
    // The size is checked before reading, then the text again after, since the file can change in
    // between.
    const std::uintmax_t size = std::filesystem::file_size(File, ec);
    if (ec) return name + ": " + ec.message();
    if (size > kMaxPresetBytes)
        return name + " has " + std::to_string(size) + " bytes, more than a preset (1 MiB at most)";
    std::ifstream in(File, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed without end of file, which gives this
    // message.
    if (!in && !in.eof()) return name + ": cannot be read: " + std::strerror(errno);
    if (text.size() > kMaxPresetBytes) return name + " grew past 1 MiB while being read";
    return ReadPreset(text, name, Preset);
}

std::string PresetText(const TPreset& Preset) {
    TJson root = TJson::object();
    // Every key in the table is written, whatever its value.
    for (const TPresetKey& k : kKeys) root[k.Name] = k.Write(Preset);
    // ordered_json keeps the table's order; dump(2) indents by two spaces, one key per line.
    return root.dump(2) + "\n";
}

std::optional<std::string> SavePreset(const std::filesystem::path& File, const TPreset& Preset) {
    const std::string text = PresetText(Preset);
    // A bare name such as "p.json" has no parent, so the current folder is used.
    const std::filesystem::path folder = File.parent_path().empty() ? "." : File.parent_path();
    std::error_code ec;
    if (std::filesystem::is_directory(File, ec)) return File.string() + " is a folder";
    try {
        TOutputFile out(folder);
        size_t done = 0;
        while (done < text.size()) {
            // write may take fewer bytes than asked; the loop continues from done and retries
            // after EINTR. A return of 0 or an error throws with errno.
            const ssize_t n = ::write(out.Fd(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw std::system_error(errno, std::generic_category(),
                                        "cannot write " + File.string());
            done += size_t(n);
        }
        // Called only once every byte is written; a throw before it skips the commit.
        out.CommitReplacing(File);
    } catch (const std::system_error& e) {
        return File.string() + ": " + e.what();
    }
    return std::nullopt;
}

std::filesystem::path PresetFolder() {
    // XDG_CONFIG_HOME is used only when absolute. An empty or relative value falls back to HOME,
    // and with no HOME to "./.config/tessaly/presets".
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "tessaly" / "presets";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "tessaly" / "presets";
}

std::vector<std::filesystem::path> ListPresets(const std::filesystem::path& Folder) {
    std::vector<std::filesystem::path> presets;
    std::error_code ec;
    // An error ends the listing without a message: a folder that cannot be opened gives an empty
    // list, and a failure midway keeps what was found.
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeEc;
        // The extension test is case-sensitive, so "p.JSON" is not listed. A failed type check
        // counts as not a regular file.
        if (it->path().extension() == ".json" && it->is_regular_file(typeEc))
            presets.push_back(it->path());
    }
    // Sorted by whole path, which within one folder is by file name.
    std::sort(presets.begin(), presets.end());
    return presets;
}

}  // namespace tessaly
