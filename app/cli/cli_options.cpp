/*
 * Turns the command-line words into TCliOptions for the batch, convert, info, formats, help and
 * version commands, or into a usage message. Each command's options live in static TOption tables
 * whose Apply callbacks write into a TParseState. ReadWords normalises the words, lets CLI11 sort
 * options from files, and returns the options in the order typed, which Apply replays. Every usage
 * problem is thrown as TUsage and caught only in ParseCommandLine, which returns its text as the
 * parse's error. HelpText cuts one command's part out of the full help text.
 */
#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <span>
#include <sstream>

#include "app/batch/byte_limit.h"
#include "app/batch/closest_word.h"
#include "app/batch/memory_limit.h"
#include "app/batch/output_formats.h"
#include "app/batch/size_rule.h"
#include "io/params.h"

namespace tessaly {

namespace {

// Each byte goes through unsigned char before tolower, as a negative char other than EOF is
// outside what tolower accepts.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The amount --sharpen gives without a number, as the word the option would be given.
const std::string kBareSharpen = [] {
    // Defined above kOutputOptions so that, within this file, the string is built before the table
    // stores its c_str() as the bare value of --sharpen.
    std::ostringstream text;
    text << kDefaultSharpen;
    return text.str();
}();

// A plain decimal number ("0.8", "2"); nothing for anything else.
std::optional<double> ParseDecimal(const std::string& Text) {
    // The character check refuses signs, exponents and spaces, so "-1", "1e3" and " 2" give
    // nothing even where from_chars would read them.
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(),
                                     [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    // A text such as "1.2.3" passes the character check, but from_chars stops at the second dot
    // and the end check refuses it; "." alone fails in from_chars.
    if (ec != std::errc() || p != Text.data() + Text.size()) return std::nullopt;
    return v;
}

std::optional<TFieldSetting> ParseFieldSetting(const std::string& Text) {
    // Splits at the first '=', so the value may hold more ("A=b=c" gives field "A" and value
    // "b=c"); an empty field is refused, an empty value kept.
    const size_t eq = Text.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    return TFieldSetting{Text.substr(0, eq), Text.substr(eq + 1)};
}

// The one exception type for usage errors; ParseCommandLine catches it and returns its message as
// the parse's error.
struct TUsage {
    std::string Message;
};

// A name as compared for a hint: lower case, without "_" and "-" ("JPEG_Quality" and
// "jpeg-quality" are both "jpegquality").
std::string Folded(std::string_view Name) {
    std::string folded;
    for (char c : Name)
        if (c != '_' && c != '-') folded += char(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// The fields of TIOParams a user probably meant by Word: the one so named whatever the letter
// case and "_" ("jpeg_quality"), else those so named after their format's prefix ("quality":
// JPEG_Quality, WEBP_Quality, ...), else, when Slips, the one a typing slip away
// ("JPEG_Qualty"). At most Limit of them.
std::vector<std::string> FieldsMeant(std::string_view Word, bool Slips, size_t Limit = 6) {
    const std::string word = Folded(Word);
    // A word made only of "_" and "-" folds to nothing and gets no hint.
    if (word.empty()) return {};
    std::vector<std::string> named, afterPrefix, folded;
    for (const TIOParamField& f : IOParamsFields()) {
        // The prefix ends at the first "_", so a name with several is matched after it with the
        // rest folded: "A_B_C" matches "bc".
        const size_t prefixEnd = f.Name.find('_');
        // folded keeps each field's folded name at that field's index in IOParamsFields(), which
        // the slip lookup below uses to get back to the real name.
        folded.push_back(Folded(f.Name));
        // An exact folded match always goes to named, which has no cap; only the after-prefix list
        // stops at Limit.
        if (folded.back() == word)
            named.emplace_back(f.Name);
        else if (prefixEnd != std::string_view::npos &&
                 Folded(f.Name.substr(prefixEnd + 1)) == word && afterPrefix.size() < Limit)
            afterPrefix.emplace_back(f.Name);
    }
    if (!named.empty()) return named;
    // Without Slips an empty after-prefix list ends the search, so no typing slip is guessed.
    if (!afterPrefix.empty() || !Slips) return afterPrefix;
    if (const std::optional<std::string> near = ClosestWord(word, folded)) {
        // The word ClosestWord chose is found again among the folded names to learn its index.
        const size_t at = size_t(std::find(folded.begin(), folded.end(), *near) - folded.begin());
        return {std::string(IOParamsFields()[at].Name)};
    }
    return {};
}

// "A, B or C".
std::string ListOfAlternatives(const std::vector<std::string>& Words) {
    // Two words give "a or b", one gives it alone, none give the empty string.
    std::string list;
    for (size_t i = 0; i < Words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == Words.size() ? " or " : ", ") + Words[i];
    return list;
}

// The end of a message about a value that was not taken; an empty value ("--width=") is
// named as such rather than left as nothing after the colon.
std::string Got(const std::string& Value) {
    return Value.empty() ? "got nothing" : "got: " + Value;
}

// -i and -o: FIELD=VALUE with a field of TIOParams and a value it takes.
TFieldSetting FieldSetting(const std::string& Option, const std::string& Text) {
    // A word without '=', or one starting with it ("=75"), is refused with the text as typed.
    std::optional<TFieldSetting> s = ParseFieldSetting(Text);
    if (!s) throw TUsage{Option + " needs FIELD=VALUE, " + Got(Text)};
    // The setting is tried on a throwaway TIOParams so that a bad field or value is refused while
    // parsing; the text is returned as typed, not the probe.
    TIOParams probe;
    std::string error;
    if (!probe.SetFieldText(s->Field, s->Value, error)) {
        std::string message =
            Option + " " + Text + ": " + (error.empty() ? "not a valid option" : error);
        // A hint is added only when the field itself is unknown; a known field with a bad value
        // keeps the setter's message alone.
        if (!IOParamsFindField(s->Field))
            if (const std::vector<std::string> meant = FieldsMeant(s->Field, true); !meant.empty())
                message += " (did you mean " + ListOfAlternatives(meant) + "?)";
        throw TUsage{message};
    }
    return *s;
}

int NeedInt(const std::string& Option, const std::string& Value) {
    // An empty value reads as missing ("--jobs=" needs a value), anything else unparsable as not
    // an integer.
    std::optional<int> n = ParseInt(Value);
    if (!n)
        throw TUsage{Option + (Value.empty() ? " needs a value" : ": not an integer: " + Value)};
    return *n;
}

// What the options of one command build up as they are applied in the order typed.
struct TParseState {
    TCliOptions& O;
    // Set by --out; ApplyBatch requires it unless the command only saves a preset.
    bool HaveOut = false;
    bool Rle = false;         // --format rle
    bool EffectSeen = false;  // the first typed --effect replaces a preset's effects
    bool SizeSeen = false;    // the first typed --size replaces a preset's sizes
};

// How an option takes its value: none (a flag), one (the next word or "=VALUE"), or an
// optional one, taken only when the next word is such a value ("--sharpen 0.8",
// "--keep-dates exif").
enum class TArity { None, One, Optional };

// One option of the command line. Its first name is the one messages give.
struct TOption {
    const char* Names;  // CLI11's form: "--recursive,-r"
    TArity Arity;
    // Apply gets the option's first name, so messages name it as the table does, and the value as
    // typed, or the bare value when an optional option came without one.
    void (*Apply)(TParseState& S, const std::string& Name, const std::string& Value);
    // Optional: what the option means without a value, and which next word is its value.
    const char* BareValue = nullptr;
    bool (*TakesWord)(const std::string& Word) = nullptr;
};

// --- options that load: every command ---------------------------------------------------

const TOption kLoadOptions[] = {
    {"-i", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // -i settings add up in the order typed; each is checked on its own as it is applied.
         S.O.Batch.LoadOptions.push_back(FieldSetting(Name, V));
     }},
    // The bytes every reader's budget takes (TIOParams::MaxImageBytes).
    {"--max-memory", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The message names K, M and G; what ParseByteSize reads is its own affair.
         const std::optional<int64_t> Bytes = ParseByteSize(V);
         if (!Bytes)
             throw TUsage{"--max-memory needs a size in bytes (K, M, G allowed), " + Got(V)};
         // MaxMemory holds the bytes as a 64-bit count, so sizes such as 4G fit.
         S.O.Batch.MaxMemory = *Bytes;
     }},
    {"--auto-orient", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.AutoOrient = true; }},
    {"--keep-orientation", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.AutoOrient = false; }},
    {"--auto-adjust-dpi", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) {
         S.O.Batch.AutoAdjustDPI = true;
     }},
};

// --- options that save: batch and convert -----------------------------------------------

const TOption kOutputOptions[] = {
    {"-o", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // -o settings add up like -i; a preset's list is kept and the typed ones follow it.
         S.O.Batch.SaveOptions.push_back(FieldSetting(Name, V));
     }},
    {"--metadata", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The words keep, strip and strip-gps are read by ParseMetadataChoice.
         std::optional<TMetadataChoice> c = ParseMetadataChoice(V);
         if (!c) throw TUsage{"--metadata takes keep, strip or strip-gps, " + Got(V)};
         S.O.Batch.Metadata = *c;
     }},
    {"--max-bytes", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // ParseByteLimit writes into MaxBytes itself and returns only an error text, which gets
         // the option's name in front.
         if (std::optional<std::string> error = ParseByteLimit(V, S.O.Batch.MaxBytes))
             throw TUsage{"--max-bytes " + *error};
     }},
    {"--colour", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         std::optional<TColourChoice> c = ParseColourChoice(V);
         if (!c) throw TUsage{"--colour takes keep or srgb, " + Got(V)};
         S.O.Batch.Colour = *c;
     }},
    // An optional amount: "--sharpen", "--sharpen 0.8" or "--sharpen=0.8".
    {"--sharpen", TArity::Optional,
     [](TParseState& S, const std::string&, const std::string& V) {
         const std::optional<double> amount = ParseDecimal(V);
         // The bounds are checked after parsing: "0" parses but is refused, as is any amount above
         // kMaxSharpen; the message spells the bound out.
         if (!amount || *amount <= 0 || *amount > kMaxSharpen)
             throw TUsage{"--sharpen takes an amount above 0 and at most 5, " + Got(V)};
         S.O.Batch.Sharpen = *amount;
     },
     kBareSharpen.c_str(), [](const std::string& W) { return ParseDecimal(W).has_value(); }},
    {"--pages", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // --pages is matched in any letter case; "first" stores AllPages false.
         const std::string v = Lower(V);
         if (v != "all" && v != "first") throw TUsage{"--pages takes all or first, " + Got(V)};
         S.O.Batch.AllPages = v == "all";
     }},
    {"--effect", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The three flags are cleared once, at the first typed --effect, so a preset's effects go
         // while typed ones add up: "--effect grey --effect sepia" sets both.
         if (!S.EffectSeen) S.O.Batch.Grey = S.O.Batch.Sepia = S.O.Batch.Negative = false;
         S.EffectSeen = true;
         if (!SetEffect(S.O.Batch, V))
             throw TUsage{"--effect takes grey, sepia or negative, " + Got(V)};
     }},
};

// --- batch ------------------------------------------------------------------------------

template <class E>
struct TChoiceWord {
    const char* Word;
    E Value;
};

// Value as one of Words (any letter case); the message lists them.
template <class E, size_t N>
E Choose(const std::string& Name, const std::string& Value, const TChoiceWord<E> (&Words)[N]) {
    // The list for the message grows in the same loop, so it is whole only when no word matched
    // and the throw is reached.
    const std::string v = Lower(Value);
    std::string list;
    for (size_t i = 0; i < N; ++i) {
        // Words are compared with the lowered value, so the table's words must stay lower case.
        if (v == Words[i].Word) return Words[i].Value;
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + Words[i].Word;
    }
    throw TUsage{Name + " takes " + list + ", " + Got(Value)};
}

// Example: "--if-larger Copy" lowers to "copy" and gives TIfLarger::Copy; "--if-larger x" is
// answered "--if-larger takes write, copy or skip, got: x".
constexpr TChoiceWord<TIfLarger> kIfLarger[] = {
    {"write", TIfLarger::Write}, {"copy", TIfLarger::Copy}, {"skip", TIfLarger::Skip}};
constexpr TChoiceWord<TClashPolicy> kOnClash[] = {
    {"skip", TClashPolicy::Skip}, {"number", TClashPolicy::Number}, {"fail", TClashPolicy::Fail}};

// "0-16 or jpg, bmp, rle, ...": what --format takes, from the output format table.
std::string FormatChoices() {
    // The number range comes from the table's size: 17 entries give "0-16"; a format with an RLE
    // word contributes both its words.
    const std::span<const TOutputFormat> formats = OutputFormats();
    std::string words;
    for (const TOutputFormat& f : formats)
        for (std::string_view w : {f.Word, f.RleWord})
            if (!w.empty()) words.append(words.empty() ? "" : ", ").append(w);
    return "0-" + std::to_string(formats.size() - 1) + " or " + words;
}

// "none, triangle, ...": the names --filter takes.
std::string FilterChoices() {
    std::string names;
    // Runs over every value of the enumeration, so a new filter shows up here through FilterName
    // without more code.
    for (int f = 0; f < kResampleFilterCount; ++f)
        names.append(names.empty() ? "" : ", ").append(FilterName(f));
    return names;
}

// A side of the target box: a whole number from 1.
int32_t TargetSide(const std::string& Name, const std::string& Value) {
    // NeedInt reads the number; the lower bound of 1 is checked after, so "0" and "-5" get the "at
    // least 1" message.
    const int n = NeedInt(Name, Value);
    if (n < 1) throw TUsage{Name + " must be at least 1, " + Got(Value)};
    return n;
}

// "--size WxH[:TEMPLATE]": both sides whole numbers of at least 1, the template usable.
TOutputSize OutputSize(const std::string& Name, const std::string& Text) {
    TOutputSize size;
    // ParseOutputSize reports either a bad form, answered with the expected shape, or a template
    // problem, whose own text is passed on.
    if (const std::optional<TOutputSizeError> error = ParseOutputSize(Text, size)) {
        if (error->BadForm)
            throw TUsage{Name + " takes WxH[:TEMPLATE] with sides of at least 1, " + Got(Text)};
        throw TUsage{Name + " " + Text + ": " + error->TemplateError};
    }
    return size;
}

const TOption kBatchOptions[] = {
    {"--out", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // "--out=" with nothing is refused here, so HaveOut is set only together with a folder
         // name.
         if (V.empty()) throw TUsage{"--out needs a folder name"};
         S.O.Batch.OutputFolder = V;
         S.HaveOut = true;
     }},
    {"--width", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         S.O.Batch.TargetWidth = TargetSide(Name, V);
         // Typing --width or --height drops a preset's sizes only while no --size has been typed:
         // "--size 800x600 --width 500" keeps the typed size, "--width 500 --size 800x600" too.
         if (!S.SizeSeen) S.O.Batch.Sizes.clear();  // a preset's sizes give way to it
     }},
    {"--height", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // Same rule as --width: a preset's sizes give way unless a --size was typed before.
         S.O.Batch.TargetHeight = TargetSide(Name, V);
         if (!S.SizeSeen) S.O.Batch.Sizes.clear();
     }},
    {"--enlarge", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) {
         S.O.Batch.EnlargeSmaller = true;
     }},
    {"--shrink", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.ShrinkLarger = true; }},
    {"--no-keep-aspect", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.KeepAspect = false; }},
    {"--format", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // ParseFormat sets S.Rle for the rle word and clears it for any other, so only the last
         // --format typed decides whether ApplyBatch adds BMP RLE.
         std::optional<int> f = ParseFormat(V, &S.Rle);
         if (!f) throw TUsage{"--format takes " + FormatChoices() + ", " + Got(V)};
         S.O.Batch.OutputFormatIndex = *f;
     }},
    {"--size", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // The first typed --size replaces the preset's list and each further one adds: "--size
         // 1600x1200 --size 320x240" gives two outputs.
         if (!S.SizeSeen) S.O.Batch.Sizes.clear();
         S.SizeSeen = true;
         S.O.Batch.Sizes.push_back(OutputSize(Name, V));
     }},
    {"--name", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The template is checked now, so a bad one stops the run before any file is read.
         if (std::optional<std::string> error = CheckNameTemplate(V))
             throw TUsage{"--name: " + *error};
         S.O.Batch.NameTemplate = V;
     }},
    // An optional value: "--keep-dates", "--keep-dates exif" or "--keep-dates=exif".
    {"--keep-dates", TArity::Optional,
     [](TParseState& S, const std::string&, const std::string& V) {
         // Compared exactly, in lower case; "modified" usually arrives as the bare value Normalise
         // supplies when no "exif" follows, but "--keep-dates=modified" is taken too.
         if (V == "modified")
             S.O.Batch.KeepDates = TKeepDates::Modified;
         else if (V == "exif")
             S.O.Batch.KeepDates = TKeepDates::Exif;
         else
             throw TUsage{"--keep-dates takes nothing or exif, " + Got(V)};
     },
     "modified", [](const std::string& W) { return W == "exif"; }},
    {"--if-larger", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         S.O.Batch.IfLarger = Choose(Name, V, kIfLarger);
     }},
    {"--dry-run", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.DryRun = true; }},
    {"--preset", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // Only the name is stored; ParseBatch reads the file after the first pass over the typed
         // options.
         if (V.empty()) throw TUsage{"--preset needs a file name"};
         S.O.Preset = V;
     }},
    {"--save-preset", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         if (V.empty()) throw TUsage{"--save-preset needs a file name"};
         S.O.SavePreset = V;
     }},
    {"--jobs", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // NeedInt accepts any int and the bound is checked after; 0 cannot be typed here, though
         // BatchDefaults stores 0 for one job per core.
         S.O.Batch.Jobs = NeedInt(Name, V);
         if (S.O.Batch.Jobs < 1) throw TUsage{"--jobs must be at least 1, " + Got(V)};
     }},
    {"--quiet", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Quiet = true; }},
    {"--fast", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.Fast = true; }},
    {"--recursive,-r", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Recursive = true; }},
    {"--files-from", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // Each --files-from adds one more list name, stored as typed.
         S.O.FilesFrom.emplace_back(V);
     }},
    {"-0", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.NulSeparated = true; }},
    {"--on-clash", TArity::One,
     [](TParseState& S, const std::string& Name, const std::string& V) {
         // --on-clash takes skip, number or fail in any letter case.
         S.O.OnClash = Choose(Name, V, kOnClash);
     }},
    {"--report", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         if (V.empty()) throw TUsage{"--report needs a file name"};
         std::error_code ec;
         // Only an existing folder is refused; the error_code form does not throw, so a path that
         // cannot be examined is let through.
         if (std::filesystem::is_directory(V, ec))
             throw TUsage{"--report " + V + " is a folder; the report is a file"};
         S.O.Report = V;
     }},
    {"--shard", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The text is split at the first '/'; a text without one leaves both parts empty and is
         // refused.
         const size_t slash = V.find('/');
         std::optional<int> k, n;
         if (slash != std::string::npos) {
             k = ParseInt(V.substr(0, slash));
             n = ParseInt(V.substr(slash + 1));
         }
         // Example: "2/4" gives shard 2 of 4; "4/4" is refused because K must stay below N, and
         // "1/0" because N must be at least 1.
         if (!k || !n || *n < 1 || *k < 0 || *k >= *n)
             throw TUsage{"--shard needs K/N with 0 <= K < N, " + Got(V)};
         S.O.ShardIndex = *k;
         S.O.ShardCount = *n;
     }},
};

// --- convert ----------------------------------------------------------------------------

const TOption kConvertOptions[] = {
    {"--resize", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // The 'x' is found case-insensitively ("800X600" works); lowering keeps the positions, so
         // the split is made on V itself.
         const size_t x = Lower(V).find('x');
         std::optional<int> rw, rh;
         if (x != std::string::npos) {
             // Each side may carry a sign, so "800x-1" asks for a derived height and "0x600" keeps
             // the width.
             rw = ParseInt(V.substr(0, x));
             rh = ParseInt(V.substr(x + 1));
         }
         // A missing 'x' or a side that is not an integer is refused: "800x" leaves an empty
         // height, which ParseInt refuses.
         if (!rw || !rh) throw TUsage{"--resize needs WIDTHxHEIGHT, " + Got(V)};
         // Every picture is resampled to exactly what was asked, whatever its size.
         S.O.Batch.ResampleAlways = true;
         S.O.Batch.TargetWidth = *rw;
         S.O.Batch.TargetHeight = *rh;
     }},
    {"--filter", TArity::One,
     [](TParseState& S, const std::string&, const std::string& V) {
         // Names are read by ParseFilter, in any letter case and with or without "rf".
         std::optional<int> f = ParseFilter(V);
         if (!f) throw TUsage{"--filter takes " + FilterChoices() + ", " + Got(V)};
         S.O.Batch.ResampleFilter = TResampleFilter(*f);
     }},
    {"--keep-aspect", TArity::None,
     [](TParseState& S, const std::string&, const std::string&) { S.O.Batch.KeepAspect = true; }},
};

// --- the words of one command ------------------------------------------------------------

// The word that names Command on the command line.
std::string CommandWord(TCliCommand Command) {
    // Help and Version have no word and give the empty string, which HelpText takes to mean the
    // whole help.
    switch (Command) {
        case TCliCommand::Batch:
            return "batch";
        case TCliCommand::Convert:
            return "convert";
        case TCliCommand::Info:
            return "info";
        case TCliCommand::Formats:
            return "formats";
        default:
            return "";
    }
}

// The tables of a command's options: the load options for every command, the output
// options for those that save, and the command's own.
std::vector<std::span<const TOption>> CommandTables(TCliCommand Command) {
    // batch and convert share the load and output tables; each adds its own.
    switch (Command) {
        case TCliCommand::Batch:
            return {kLoadOptions, kOutputOptions, kBatchOptions};
        case TCliCommand::Convert:
            return {kLoadOptions, kOutputOptions, kConvertOptions};
        case TCliCommand::Info:
            // info gets only the load options, so -o is unknown to it and the field hint in
            // ReadWords is not offered there.
            return {kLoadOptions};
        default:
            // Formats, Help and Version have no options.
            return {};
    }
}

// The options of a command as typed: each with its value, in the order typed, and the
// other words.
struct TTyped {
    // An option typed three times appears three times, each at its place among the others, with
    // its own value.
    std::vector<std::pair<const TOption*, std::string>> Options;
    std::vector<std::string> Positional;
};

// The first of an option's names ("--recursive" of "--recursive,-r").
std::string FirstName(const TOption& Option) {
    // Without a comma find gives npos and substr takes the whole string.
    const std::string names = Option.Names;
    return names.substr(0, names.find(','));
}

bool HasName(const TOption& Option, const std::string& Word) {
    const std::string names = Option.Names;
    // Example: "--recursive,-r" with "-r": "--recursive" does not match, start moves past the
    // comma to 12, the end is capped at the size 14, and "-r" matches.
    size_t start = 0;
    while (start <= names.size()) {
        const size_t comma = std::min(names.find(',', start), names.size());
        // compare returns 0 only when the name from start to the comma equals Word whole, so "-r"
        // never matches a longer name that begins with it.
        if (names.compare(start, comma - start, Word) == 0) return true;
        start = comma + 1;
    }
    return false;
}

// Brings the words before "--" into the forms CLI11 reads as we mean them: an option's
// optional value is joined to it ("--sharpen 0.8" -> "--sharpen=0.8") and the bare option
// gets its meaning without one; a flag given a value, or an option that needs one at the
// end, is refused here with our message.
std::vector<std::string> Normalise(const std::vector<std::string>& Words,
                                   std::span<const TOption* const> Options) {
    // A linear search over all options of the command; the first whose names include Word wins.
    auto find = [&](const std::string& Word) -> const TOption* {
        for (const TOption* o : Options)
            if (HasName(*o, Word)) return o;
        return nullptr;
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < Words.size(); ++i) {
        const std::string& w = Words[i];
        // Only a word starting with "--" is split at '='; "-oJPEG_Quality=75" is looked up whole,
        // finds no option and passes through to CLI11 unchanged.
        const size_t eq = w.rfind("--", 0) == 0 ? w.find('=') : std::string::npos;
        const TOption* o = find(eq == std::string::npos ? w : w.substr(0, eq));
        const bool hasNext = i + 1 < Words.size();
        // Files, unknown options and short options with joined values are passed on as they are.
        if (!o) {
            out.push_back(w);
        } else if (o->Arity == TArity::None) {
            // "--recursive=yes" is refused here with our message.
            if (eq != std::string::npos) throw TUsage{w.substr(0, eq) + " takes no value"};
            out.push_back(w);
        } else if (o->Arity == TArity::One) {
            if (eq == std::string::npos) {
                // The next word is the value, whatever it looks like.
                if (!hasNext) throw TUsage{w + " needs a value"};
                out.push_back(w);
                // The next word is taken even when it looks like an option, so "--out --width"
                // names a folder "--width".
                out.push_back(Words[++i]);
            } else if (eq + 1 == w.size()) {
                // "--name=" gives the empty value, not the next word.
                out.push_back(w.substr(0, eq));
                out.emplace_back();
            } else {
                out.push_back(w);
            }
        } else if (eq != std::string::npos) {
            // An optional option given "=VALUE" is passed on as typed; its Apply checks the value.
            out.push_back(w);
        } else if (hasNext && o->TakesWord(Words[i + 1])) {
            // "--sharpen 0.8" becomes "--sharpen=0.8" so CLI11 sees one word.
            out.push_back(w + "=" + Words[++i]);
        } else {
            // Example: a bare "--sharpen" at the end becomes "--sharpen=" followed by the amount
            // of kBareSharpen.
            out.push_back(w + "=" + o->BareValue);
        }
    }
    return out;
}

// Reads the words of Command (after the command word) with CLI11: the options of the tables
// each as often as typed, in order, and the other words. An unknown option is refused with
// the option meant when it looks like a typing slip.
TTyped ReadWords(const std::vector<std::string>& Words, TCliCommand Command) {
    const std::string commandWord = CommandWord(Command);
    std::vector<const TOption*> options;
    // The pointers point into the static tables, so they stay valid however long the TTyped that
    // holds them lives.
    for (std::span<const TOption> table : CommandTables(Command))
        for (const TOption& o : table) options.push_back(&o);

    CLI::App app;
    // With no name, set_help_flag removes CLI11's own help option; help is found by AsksForHelp
    // before this runs.
    app.set_help_flag();
    // Unknown words are kept in remaining() instead of failing the parse, so they can be answered
    // below with a hint.
    app.allow_extras();
    std::map<const CLI::Option*, const TOption*> ours;
    for (const TOption* o : options) {
        // expected(1) makes each occurrence of a valued option take exactly one word.
        CLI::Option* c = o->Arity == TArity::None ? app.add_flag(o->Names)
                                                  : app.add_option(o->Names)->expected(1);
        // TakeAll keeps every occurrence's value instead of only the last, so repeated -o, -i,
        // --size and --effect all reach Apply.
        c->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        // Maps each CLI11 option back to its table entry for the ordering pass below.
        ours[c] = o;
    }
    std::vector<std::string> positional;
    // The words that are no option are collected here as positionals.
    app.add_option("words", positional);

    // The words after "--" are not options, whatever they look like; CLI11 takes the others,
    // last first.
    const auto optionsEnd = std::find(Words.begin(), Words.end(), "--");
    // "-out" would be -o with "ut"; a long option's name after one "-" is a slip.
    for (auto w = Words.begin(); w != optionsEnd; ++w) {
        // Skips words shorter than three characters, words not starting with '-' and those
        // starting with "--": "-width=5" becomes "--width" and is refused as a slip, "-r0" becomes
        // "--r0" and matches nothing.
        if (w->size() < 3 || (*w)[0] != '-' || (*w)[1] == '-') continue;
        const std::string asLong = "-" + w->substr(0, w->find('='));
        for (const TOption* o : options)
            if (HasName(*o, asLong))
                throw TUsage{"unknown option for " + commandWord + ": " + *w + " (did you mean " +
                             asLong + "?)"};
    }
    std::vector<std::string> reversed = Normalise({Words.begin(), optionsEnd}, options);
    // The vector form of CLI11's parse reads from the back, so the reversal gives it the words in
    // typed order.
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::Error& e) {
        // CLI11's own errors are turned into usage errors under the command's word.
        throw TUsage{commandWord + ": " + e.what()};
    }
    // What CLI11 left over, and words it took for files though they start like an option
    // ("---width"): before "--", a word that starts with "-" is an option or refused.
    std::vector<std::string> leftOver = app.remaining();
    // Positionals are checked as well, as CLI11 may take a word such as "---width" for a file.
    leftOver.insert(leftOver.end(), positional.begin(), positional.end());
    for (const std::string& w : leftOver) {
        // A lone "-" and words that read as integers ("-5") are not taken for options.
        if (w.size() < 2 || w[0] != '-' || ParseInt(w)) continue;
        std::string message = "unknown option for " + commandWord + ": " + w;
        // The long names, dashes and all, so that "---width" and "-width" are a slip from
        // "--width"; the short ones are too short to tell a slip from another option.
        std::vector<std::string> names;
        // Only names starting with "--" are candidates; the short ones are left out.
        for (const TOption* o : options) {
            const std::string n = FirstName(*o);
            if (n.rfind("--", 0) == 0) names.push_back(n);
        }
        // typed is the word without its "=VALUE"; start is where its leading dashes end, or its
        // end when it is all dashes.
        const std::string typed = w.substr(0, w.find('=', 1));
        const size_t start = std::min(typed.find_first_not_of('-'), typed.size());
        // An option cut short ("--sharp") means the options it begins, when there are few;
        // else a typing slip means the nearest.
        std::vector<std::string> begun;
        // A prefix match needs more than three characters typed: "--sharp" begins only "--sharpen"
        // and gets it as the hint, "--s" never counts.
        for (const std::string& n : names)
            if (typed.size() > 3 && n.rfind(typed, 0) == 0) begun.push_back(n);
        // With no prefix match, or more than three, the nearest name is tried; if there is none,
        // more than three prefix matches stay and no name is offered.
        if (begun.empty() || begun.size() > 3)
            if (const std::optional<std::string> meant = ClosestWord(typed, names))
                begun = {*meant};
        // A TIOParams field is looked for only when no option name fits, and offered only for
        // words starting with "--" outside info: "--quality" points to -o with the quality fields.
        if (!begun.empty() && begun.size() <= 3) {
            message += " (did you mean " + ListOfAlternatives(begun) + "?)";
        } else if (const std::vector<std::string> fields =
                       FieldsMeant(std::string_view(typed).substr(start), false);
                   !fields.empty() && w.rfind("--", 0) == 0 && Command != TCliCommand::Info) {
            // "--quality": an option of the output formats, which -o sets.
            message +=
                " (a format's options are set with -o FIELD=VALUE: " + ListOfAlternatives(fields) +
                ")";
        }
        // The first leftover that looks like an option ends the parse; later ones are not
        // reported.
        throw TUsage{message};
    }

    TTyped typed;
    std::map<const CLI::Option*, size_t> taken;
    // parse_order lists an option once per occurrence in typed order; counting occurrences picks
    // the k-th of its results, so "-o A=1 --width 5 -o B=2" is replayed in that order.
    for (const CLI::Option* c : app.parse_order()) {
        const auto it = ours.find(c);
        if (it == ours.end()) continue;
        const std::vector<std::string>& results = c->results();
        const size_t k = taken[c]++;
        // An occurrence without a stored result gets the empty string; flags' Apply callbacks
        // ignore their value.
        typed.Options.emplace_back(it->second, k < results.size() ? results[k] : std::string());
    }
    // Words after "--" are files whatever they look like, and bypass the checks above.
    if (optionsEnd != Words.end()) positional.insert(positional.end(), optionsEnd + 1, Words.end());
    for (std::string& w : positional)
        if (!w.empty()) typed.Positional.push_back(std::move(w));
    return typed;
}

void Apply(const TTyped& Typed, TParseState& S) {
    // Replaying in typed order makes the last of two options that set one field win:
    // "--auto-orient --keep-orientation" keeps the stored orientation.
    for (const auto& [option, value] : Typed.Options) option->Apply(S, FirstName(*option), value);
}

// --- the commands -----------------------------------------------------------------------

// The settings batch starts from: pictures come out upright unless --keep-orientation is
// given, and as many files are worked on at once as there are cores (Jobs 0, which the run
// resolves, so that a preset saved here does not name this machine's count).
TPreset BatchDefaults() {
    TPreset p;
    p.Batch.Jobs = 0;
    p.Batch.AutoOrient = true;
    return p;
}

// Applies the options typed onto Preset's settings, so that they win over it, and checks
// what they make together.
void ApplyBatch(const TTyped& Typed, TCliOptions& O, const TPreset& Preset) {
    // Only the batch settings and the clash policy come from the preset; the other fields of O are
    // set by typed options alone.
    O.Batch = Preset.Batch;
    O.OnClash = Preset.OnClash;
    TParseState s{O};
    Apply(Typed, s);
    BatchSettings& b = O.Batch;
    // Files after "--" are among the positionals and join the list here.
    for (const std::string& w : Typed.Positional) b.Files.emplace_back(w);
    // With --save-preset alone batch only writes the preset; a run needs --out and files.
    const bool onlySave =
        !O.SavePreset.empty() && !s.HaveOut && b.Files.empty() && O.FilesFrom.empty();
    // --out is checked before the files, so a command missing both is told about --out first.
    if (!s.HaveOut && !onlySave) throw TUsage{"batch needs --out DIR"};
    if (b.Files.empty() && O.FilesFrom.empty() && !onlySave)
        throw TUsage{"batch needs at least one file (or --files-from LIST)"};
    // -0 alone has nothing to separate and is refused.
    if (O.NulSeparated && O.FilesFrom.empty()) throw TUsage{"-0 belongs to --files-from"};
    if (b.DryRun && !O.Report.empty())
        throw TUsage{"--dry-run writes nothing, so it takes no --report: " + O.Report.string()};
    std::error_code ec;
    // The error_code forms do not throw, so a path that cannot be examined counts as missing or as
    // no folder.
    if (s.HaveOut && !b.OutputFolder.empty() && !std::filesystem::exists(b.OutputFolder, ec))
        throw TUsage{"--out " + b.OutputFolder.string() +
                     " does not exist (make the folder first)"};
    if (s.HaveOut && !b.OutputFolder.empty() && !std::filesystem::is_directory(b.OutputFolder, ec))
        throw TUsage{"--out " + b.OutputFolder.string() + " is not a folder"};
    // "rle" is the BMP entry with RLE compression; an explicit -o still wins.
    if (s.Rle) b.SaveOptions.insert(b.SaveOptions.begin(), {"BMP_Compression", "ioBMP_RLE"});
    // A copy is validated so that a preset-only command can use "." as its folder without that
    // reaching the saved settings.
    BatchSettings probe = b;
    if (onlySave) probe.OutputFolder = ".";
    // ValidateBatchSettings gives its own text, used as the usage message as it stands.
    if (std::optional<std::string> err = ValidateBatchSettings(probe)) throw TUsage{*err};
}

// batch: every usage error is found on the settings' defaults before the preset is read;
// then the options are applied again onto the preset's settings.
void ParseBatch(const std::vector<std::string>& Words, TCliOptions& O) {
    // The words are read once; the same list is applied to the defaults, to find usage errors
    // before the preset file is touched, and again to the preset.
    const TTyped typed = ReadWords(Words, TCliCommand::Batch);
    ApplyBatch(typed, O, BatchDefaults());
    // Without a preset the first pass is the result.
    if (O.Preset.empty()) return;
    TPreset preset = BatchDefaults();
    // LoadPreset starts from the defaults, so a key missing from the file keeps its default value.
    if (std::optional<std::string> error = LoadPreset(O.Preset, preset))
        throw TUsage{"--preset " + *error};
    // A fresh TCliOptions keeps the first pass from counting twice: --files-from pushes onto
    // FilesFrom, so reusing O would list each list twice. Command is copied because ApplyBatch
    // does not set it.
    TCliOptions onPreset;
    onPreset.Command = O.Command;
    ApplyBatch(typed, onPreset, preset);
    O = std::move(onPreset);
}

void ParseConvert(const std::vector<std::string>& Words, TCliOptions& O) {
    const TTyped typed = ReadWords(Words, TCliCommand::Convert);
    // --resize gives exactly the size asked for unless --keep-aspect is given; the picture
    // comes out upright unless --keep-orientation is given.
    O.Batch.KeepAspect = false;
    O.Batch.AutoOrient = true;
    // The defaults above are set before the typed options, so --keep-aspect and --keep-orientation
    // override them.
    TParseState s{O};
    Apply(typed, s);
    // Exactly two words are required; words after "--" count among them.
    if (typed.Positional.size() != 2) throw TUsage{"convert needs IN and OUT"};
    O.In = typed.Positional[0];
    O.Out = typed.Positional[1];
    // An OUT without a folder part has an empty parent and is written into "."; an OUT whose
    // folder is missing is refused during parsing.
    std::filesystem::path folder = O.Out.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        throw TUsage{"output folder does not exist: " + folder.string()};
    // convert runs as a one-file batch: IN is the only file and OUT's folder the output folder.
    O.Batch.Files = {O.In};
    O.Batch.OutputFolder = folder.empty() ? "." : folder;
    if (std::optional<std::string> err = ValidateBatchSettings(O.Batch)) throw TUsage{*err};
}

void ParseInfo(const std::vector<std::string>& Words, TCliOptions& O) {
    const TTyped typed = ReadWords(Words, TCliCommand::Info);
    // info takes only the load options, so its TParseState changes just the loading settings.
    TParseState s{O};
    Apply(typed, s);
    // info fills O.Files, not O.Batch.Files.
    for (const std::string& w : typed.Positional) O.Files.emplace_back(w);
    if (O.Files.empty()) throw TUsage{"info needs at least one file"};
    BatchSettings probe = O.Batch;
    // info writes nothing and has no --out, so the copy that is validated gets "." as its folder.
    probe.OutputFolder = ".";
    if (std::optional<std::string> err = ValidateBatchSettings(probe)) throw TUsage{*err};
}

// The command a word names: batch, convert, info or formats.
std::optional<TCliCommand> NamedCommand(const std::string& Word) {
    for (TCliCommand c :
         {TCliCommand::Batch, TCliCommand::Convert, TCliCommand::Info, TCliCommand::Formats})
        if (Word == CommandWord(c)) return c;
    return std::nullopt;
}

// Whether the words of a command ask for its help: --help or -h before "--".
bool AsksForHelp(const std::vector<std::string>& Words) {
    // Only words before "--" count, so "batch --out d -- --help" treats "--help" as a file.
    const auto optionsEnd = std::find(Words.begin(), Words.end(), "--");
    return std::find(Words.begin(), optionsEnd, "--help") != optionsEnd ||
           std::find(Words.begin(), optionsEnd, "-h") != optionsEnd;
}

}  // namespace

std::optional<int> ParseInt(const std::string& Text) {
    // An empty text is refused before the pointer to its first byte is read.
    if (Text.empty()) return std::nullopt;
    const char* b = Text.data();
    const char* e = b + Text.size();
    // One leading "+" is skipped as from_chars refuses it; "+" alone leaves b == e and is refused,
    // "++1" fails in from_chars.
    if (*b == '+') ++b;
    int v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    // Numbers outside int make from_chars fail and give nothing; trailing characters ("12px")
    // leave p short of e.
    if (ec != std::errc() || p != e || b == e) return std::nullopt;
    return v;
}

bool SetEffect(BatchSettings& Settings, const std::string& Name) {
    // Only sets a flag and never clears one, so effects named together combine; "grey" and "gray"
    // both set Grey, and an unknown name returns false with nothing changed.
    const std::string n = Lower(Name);
    if (n == "grey" || n == "gray")
        Settings.Grey = true;
    else if (n == "sepia")
        Settings.Sepia = true;
    else if (n == "negative")
        Settings.Negative = true;
    else
        return false;
    return true;
}

std::optional<int> ParseFormat(const std::string& Text, bool* Rle) {
    *Rle = false;
    if (std::optional<int> n = ParseInt(Text)) {
        // A number counts only when FindOutputFormat knows it; "99" is refused like an unknown
        // word.
        if (!FindOutputFormat(*n)) return std::nullopt;
        return n;
    }
    const std::string w = Lower(Text);
    // An empty text is refused before the loop, so it cannot match an entry whose Word or RleWord
    // is empty.
    if (w.empty()) return std::nullopt;
    const std::span<const TOutputFormat> formats = OutputFormats();
    for (size_t i = 0; i < formats.size(); ++i) {
        // The index returned is the entry's position in the table; the rle word gives the same
        // index as its format's word.
        if (w == formats[i].Word) return int(i);
        if (w == formats[i].RleWord) {
            *Rle = true;
            return int(i);
        }
    }
    return std::nullopt;
}

// Every name is listed, short ones too ("--recursive" and "-r"), in the tables' order; commands
// without tables give an empty list.
std::vector<std::string> CommandOptionNames(TCliCommand Command) {
    std::vector<std::string> names;
    for (std::span<const TOption> table : CommandTables(Command)) {
        for (const TOption& o : table) {
            std::istringstream list(o.Names);
            // getline splits Names at each comma: "--recursive,-r" gives two names.
            for (std::string name; std::getline(list, name, ',');) names.push_back(name);
        }
    }
    return names;
}

TCliParse ParseCommandLine(const std::vector<std::string>& Args) {
    TCliParse r;
    TCliOptions o;
    try {
        // Args begin with the command word; the program's own name is not among them.
        if (Args.empty()) throw TUsage{"no command given (try --help)"};
        const std::string& cmd = Args[0];
        const std::vector<std::string> words(Args.begin() + 1, Args.end());
        const std::optional<TCliCommand> named = NamedCommand(cmd);
        // The help and version words are checked before any command, and "batch --help" before
        // batch's own parsing, so help is given even when the other options are wrong.
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            // "help" alone, or "help batch" for the part of one command.
            o.Command = TCliCommand::Help;
            // "help batch" shows batch's part; "help foo" or "help batch info" is refused.
            if (words.size() == 1 && NamedCommand(words[0]))
                o.HelpTopic = *NamedCommand(words[0]);
            else if (!words.empty())
                throw TUsage{cmd + " takes nothing or a command (batch, convert, info, formats)"};
        } else if (cmd == "--version") {
            o.Command = TCliCommand::Version;
            if (!words.empty()) throw TUsage{cmd + " takes no arguments"};
        } else if (named && AsksForHelp(words)) {
            // "batch --help" anywhere among the options: the help of batch, nothing else.
            o.Command = TCliCommand::Help;
            o.HelpTopic = *named;
        } else if (cmd == "batch") {
            o.Command = TCliCommand::Batch;
            ParseBatch(words, o);
        } else if (cmd == "convert") {
            o.Command = TCliCommand::Convert;
            ParseConvert(words, o);
        } else if (cmd == "info") {
            o.Command = TCliCommand::Info;
            ParseInfo(words, o);
        } else if (cmd == "formats") {
            o.Command = TCliCommand::Formats;
            // formats takes nothing, not even options.
            if (!words.empty()) throw TUsage{"formats takes no arguments"};
        } else {
            const std::string commands[] = {"batch",   "convert", "info",
                                            "formats", "--help",  "--version"};
            // The unknown word is compared with the commands and the two top-level options, so
            // "--versoin" is answered with "--version".
            const std::optional<std::string> meant = ClosestWord(cmd, commands);
            throw TUsage{"unknown command: " + cmd +
                         (meant ? " (did you mean " + *meant + "?)" : " (try --help)")};
        }
        // The options are moved into the result only when nothing was thrown; on an error r holds
        // the message and its options stay as default-built.
        r.Options = std::move(o);
    } catch (const TUsage& u) {
        r.Error = u.Message;
    }
    return r;
}

namespace {

// "  --format F        0-15 or jpg bmp rle ...;", from the output format table.
std::string FormatWordsLine() {
    // Unlike FormatChoices, words are separated by spaces and the line ends with ";", fitting the
    // help's column layout.
    const std::span<const TOutputFormat> formats = OutputFormats();
    std::string line = "  --format F        0-" + std::to_string(formats.size() - 1) + " or";
    for (const TOutputFormat& f : formats) {
        if (!f.Word.empty()) line.append(" ").append(f.Word);
        if (!f.RleWord.empty()) line.append(" ").append(f.RleWord);
    }
    return line + ";";
}

// The whole help: usage, each command's part (from "batch: " to the blank line after it),
// how options are spelled, exit status.
std::string FullHelpText() {
    // Built anew on each call, with FormatWordsLine spliced in. HelpText relies on its shape: each
    // command's usage line starts "\n  tessaly-cli WORD", its part starts "\nWORD: " and ends at a
    // blank line, and the closing section starts "\nOptions take their value".
    return R"(tessaly-cli: resize and convert pictures in batches.

Usage:
  tessaly-cli batch --out DIR [options] FILE...
  tessaly-cli convert [options] IN OUT
  tessaly-cli info [-i FIELD=VALUE]... FILE...
  tessaly-cli formats
  tessaly-cli --help | COMMAND --help | --version

batch: load each FILE in turn, resize it by the size rules, apply the effect, and save it
into DIR under the file's name with the extension of the chosen format. An existing file is
never replaced: the file is skipped. One row per file on standard output, in list order:
the file name, a tab, the status ("ok", "übersprungen, Datei vorhanden",
"Fehler Dateizugriff: NAME", "Fehler beim Speichern: NAME"); the reason of a failed
row follows on standard error as "NAME: reason".
  --out DIR         output folder (required; must exist and be a folder)
  --width N         target width, default 1024          e.g. --width 1920
  --height N        target height, default 768          e.g. --height 1080
  --size WxH[:TEMPLATE]
                    repeatable, in place of --width and --height: each picture is loaded
                    once and saved at every size (the largest first, each by the size
                    rules above), one row per output; TEMPLATE names that size's outputs
                    as --name does (without one: --name, or the source's name)
                                      e.g. --size 1600x1200 --size 320x240:{name}-thumb
  --enlarge         enlarge pictures smaller than the target (either side below it)
  --shrink          reduce pictures larger than the target (either side above it)
  --no-keep-aspect  give exactly WIDTH x HEIGHT instead of fitting into the box
  --effect E        grey, sepia or negative             e.g. --effect sepia
)" + FormatWordsLine() +
           R"(
                    a word, or the format's position in the window's list of output
                    formats (0, the default, keeps each file's format); rle = bmp with RLE
                    compression
                                                        e.g. --format png
  -o FIELD=VALUE    output option, set after each load  e.g. -o JPEG_Quality=75
                                                        e.g. -o TIFF_Compression=ioTIFF_LZW
  -i FIELD=VALUE    load option, set before each load   e.g. -i ImageIndex=2
  --max-memory SIZE the bytes one load may hold at once (picture and decoding buffers),
                    2G by default; a file whose header asks for more fails with its size
                    (the same as -i MaxImageBytes=N)    e.g. --max-memory 4G
  --keep-orientation
                    save each picture as it is stored, with the orientation its file
                    records; by default (--auto-orient) a picture is turned upright by it
                    (EXIF of JPEG, PNG, WebP; the TIFF tag; the JPEG XL header) before the
                    size rules, which measure the upright picture, and the saved EXIF says
                    upright
  --auto-adjust-dpi resample a picture whose horizontal and vertical resolutions differ
                    so that both become the larger one (a fax of 204 x 98 dpi is doubled
                    in height), before the size rules
  --metadata M      keep (default) lets EXIF, XMP, IPTC, the ICC profile and comments
                    travel as far as the output format carries them (a format that cannot
                    carry a kind its sources had says so once per run on standard error);
                    strip drops them all (the ICC profile stays); strip-gps drops only the
                    GPS tags. Kept EXIF data state the saved size in pixels; the EXIF
                    thumbnail is left out of a picture turned, resized or given an effect
                                                        e.g. --metadata strip-gps
  --name TEMPLATE   name the outputs by TEMPLATE instead of the source's name: {name}
                    (the source's name without its extension), {ext} (the output's
                    extension; added at the end when the template has none), {w} and {h}
                    (the saved size), {n} (the file's number in the run, from 1; {n:04}
                    pads it to 4 digits), {date} (the day the photo was taken, from EXIF,
                    else the file's date, as YYYY-MM-DD), {parent} (the source's folder);
                    characters file names cannot hold become "_"; a "/" is refused. The
                    names two inputs would share are found before the run; names with
                    {w}, {h} or {date} are compared with those fields open, so inputs that
                    differ only there are named as a possible clash and the later one is
                    skipped (or numbered) when the run finds the name taken
                                                        e.g. --name {date}-{name}-{w}px
  --max-bytes N     save each picture at the highest quality whose file has at most N bytes
                    (k: 1024 bytes, M: 1024 k), found by bisection over the quality of
                    JPEG, WebP, JPEG XL and JPEG 2000 (lossy coding); a picture that needs
                    more even at quality 1, or an output format without a quality that
                    comes out larger, fails with the sizes ("needs 48 KB at quality 1,
                    limit 40 KB"), nothing written; the report names the quality chosen.
                    All the pages of a multi-page output are coded once at the quality
                    the options give, and the file fails when it is larger
                                                        e.g. --max-bytes 200k
  --colour C        keep (default) leaves colours as loaded; srgb converts pictures with an
                    embedded ICC profile, and CMYK pictures without one (through the
                    built-in press profile), to sRGB with Little CMS and saves them with the
                    sRGB profile; pictures without a profile are left alone
  --sharpen [AMOUNT]
                    after a reduction, sharpen the resampled picture with an unsharp mask
                    of AMOUNT (above 0, at most 5; default 0.6) whose radius grows with the
                    reduction (0.5 pixels at half the size) and which leaves differences
                    below 3 levels (noise, flat areas) alone; pictures not reduced are not
                    sharpened                           e.g. --sharpen 1.0
  --keep-dates [exif]
                    give each output its source's modification time; with exif the time
                    the photo was taken (EXIF DateTimeOriginal) where it has one
  --if-larger MODE  when an output comes out larger than its source file: write (default)
                    keeps it, skip writes nothing (row "übersprungen, größer als das
                    Original"), copy saves the source file unchanged instead where it has
                    the output's format and was not resized, turned, given an effect or
                    stripped of metadata (otherwise the output is written)
  --dry-run         go through every file but write nothing: each row as the run would
                    give it, then a tab, the output's name, a tab and its size in pixels
                    (WxH); rows of existing names and clashes as the run would skip them
  --preset FILE     take the settings from the preset FILE (JSON, as --save-preset
                    writes it; the window's presets are in ~/.config/tessaly/presets): size,
                    enlarge, shrink, aspect, effects, format, -o and -i options, orientation,
                    metadata, colour, name, byte limit, dates, if-larger, sharpening, fast,
                    on-clash, jobs. Options typed beside it win (a typed --effect replaces
                    the preset's effects; -o and -i add to its options); a preset that
                    cannot be read, is not JSON, or has an unknown key or a bad value is
                    named with its line and nothing is read or written
  --save-preset FILE
                    write the settings of this command (the preset and the options typed)
                    into FILE, replacing it; without --out and files nothing else is done
                                                        e.g. --save-preset web.json
  --pages P         all (default): every page or frame of a multi-page source (TIFF, DCX,
                    ICO, an animated GIF or WebP, ...) goes into an output format that
                    holds several (TIFF, DCX, PDF, PostScript, GIF, WebP), each resized
                    alike; other formats get the first page (or the one -i ImageIndex=
                    names) and a warning that counts the pages left out. first: only that
                    page, everywhere, without a warning      e.g. --pages first
  --jobs N          files worked on at once (default: number of cores); the rows and the
                    files written are the same as with --jobs 1
  --quiet           no progress bar (drawn on standard error only when it is a terminal)
  --fast            shrink JPEG sources while decoding (to no less than twice the target),
                    then resample exactly: much faster for large photos, outputs close to
                    but not byte-identical with the default
  --recursive, -r   FILE may be a folder: every picture below it (found by content; hidden
                    files and links to folders left out), sorted by path, with the folder
                    structure mirrored under DIR (folders made as needed)
  --files-from LIST read further inputs from LIST, one per line ("-": standard input)
  -0                the lists of --files-from are separated by NUL bytes (find -print0)
  --on-clash MODE   when two inputs would get the same output name (said on standard error
                    before anything is written): skip (default) saves the first and skips
                    the later ones, number names them "a (2).png", "a (3).png", fail stops
                    with exit status 2 and writes nothing
  --report FILE     one record per input as JSON Lines, or CSV when FILE ends in .csv:
                    source, output, status (saved, skipped-exists, load-failed,
                    save-failed), row, sizes in pixels and bytes, ms, error, warnings
                    (rows a reader could not decode in a damaged file it kept, what the
                    writer left out, e.g. EXIF data too large for a JPEG segment), quality
                    (chosen by --max-bytes); written as each row is known; an existing
                    FILE is never replaced; valid UTF-8, a byte of a name that is not is
                    written as \xNN
  --shard K/N       work only on the inputs whose path (relative to the folder named)
                    falls into shard K of N (0 <= K < N): N machines given the same inputs
                    and output folder share the work; a re-run skips what exists
  Example: tessaly-cli batch --out web --shrink --format jpg -o JPEG_Quality=80 photos/*.jpg

convert: load IN, optionally resample it and apply an effect, and save OUT in the format of
OUT's extension. OUT is never overwritten (exit status 1 when it exists).
  --resize WxH      new size; 0 keeps that side, -1 derives it in proportion
                                                        e.g. --resize 800x-1
  --filter NAME     none triangle hermite bell bspline lanczos3 (default) mitchell nearest
                    linear fastlinear bilinear bicubic projectbw projectwb
  --keep-aspect     fit into WxH keeping the aspect ratio
  --effect E, -i FIELD=VALUE, -o FIELD=VALUE, --max-memory SIZE, --keep-orientation,
  --auto-orient, --auto-adjust-dpi, --metadata M, --max-bytes N, --sharpen [AMOUNT],
  --colour C, --pages P
                    as for batch
  Example: tessaly-cli convert --resize 1024x768 --keep-aspect scan.tif scan.png

info: load each FILE as the batch does and print its fields as FIELD=VALUE lines, all
  valid UTF-8 (text fields that are not are read as Latin-1; a byte of the file's name that
  is not is written as \xNN).
  -i FIELD=VALUE    load option                         e.g. info -i ImageIndex=1 multi.tif
  --max-memory SIZE as for batch
  --auto-orient     the size and orientation after turning upright; --keep-orientation
                    (the default) shows the file as stored
  --auto-adjust-dpi as for batch: the size and resolution after evening out

formats: list the known file formats, one per line after a header row, the fields separated
  by tabs: type, name, extensions, read, write.

Options take their value as the next word or after "=" (--width=800, -oJPEG_Quality=75);
single-letter flags combine (-r0); after "--" every word is a file. A mistyped option or
command is answered with the one probably meant.

Exit status: 0 every file saved or skipped, 1 a file failed, 2 bad arguments (nothing is
read or written), 130 cancelled with Ctrl-C (the run ends before the next file).
)";
}

}  // namespace

std::string HelpText(TCliCommand Topic) {
    const std::string all = FullHelpText();
    const std::string word = CommandWord(Topic);
    // Help and Version have no word; the empty word asks for the whole text.
    if (word.empty()) return all;
    // No command's word begins another's, so the first line that starts with it is its own.
    const size_t usageLine = all.find("\n  tessaly-cli " + word);
    // usage points past the newline that starts the line; npos stays npos instead of wrapping
    // round to 0.
    const size_t usage = usageLine == std::string::npos ? usageLine : usageLine + 1;
    const size_t usageEnd = all.find('\n', usage);
    const size_t part = all.find("\n" + word + ": ");
    // Searching from part + 1 skips the newline that begins the part, so the blank line found is
    // the one that ends it.
    const size_t partEnd = all.find("\n\n", part + 1);
    const size_t rest = all.find("\nOptions take their value");
    // A missing landmark falls back to the whole help rather than cutting at a wrong place.
    if (usage == std::string::npos || usageEnd == std::string::npos || part == std::string::npos ||
        partEnd == std::string::npos || rest == std::string::npos)
        return all;
    // Example for batch: "Usage:", the batch usage line, the batch part through its last line,
    // then the sections on spelling options and on exit status.
    return "Usage:\n" + all.substr(usage, usageEnd + 1 - usage) +
           all.substr(part, partEnd + 1 - part) + all.substr(rest);
}

}  // namespace tessaly
