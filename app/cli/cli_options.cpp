#include "app/cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/batch/byte_limit.h"
#include "app/batch/output_formats.h"
#include "app/batch/size_rule.h"

namespace tessaly {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A plain decimal number ("0.8", "2"); nothing for anything else.
std::optional<double> ParseDecimal(const std::string& Text) {
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(), [](unsigned char c) {
            return std::isdigit(c) || c == '.';
        }))
        return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (ec != std::errc() || p != Text.data() + Text.size()) return std::nullopt;
    return v;
}

std::optional<TFieldSetting> ParseFieldSetting(const std::string& Text) {
    const size_t eq = Text.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    return TFieldSetting{Text.substr(0, eq), Text.substr(eq + 1)};
}

// Walks the words of one command: options (with "--name value" or "--name=value") and
// positional words; "--" ends the options.
class TArgs {
  public:
    TArgs(const std::vector<std::string>& Args, size_t Start) : fArgs(Args), fPos(Start) {}
    bool Done() const { return fPos >= fArgs.size(); }
    // The next word; sets Option and, for "--name=value", the attached value.
    std::string Next() {
        std::string w = fArgs[fPos++];
        fAttached.reset();
        if (!fOnlyPositional && w == "--") {
            fOnlyPositional = true;
            return Done() ? std::string() : Next();
        }
        // "-0" is the NUL-separated-list flag, not the number.
        fIsOption = !fOnlyPositional && w.size() > 1 && w[0] == '-' && (!IsNumber(w) || w == "-0");
        if (fIsOption && w.rfind("--", 0) == 0) {
            const size_t eq = w.find('=');
            if (eq != std::string::npos) {
                fAttached = w.substr(eq + 1);
                w.erase(eq);
            }
        }
        return w;
    }
    bool IsOption() const { return fIsOption; }
    // The next word, not taken; nothing at the end or after "--".
    std::optional<std::string> Peek() const {
        if (fOnlyPositional || Done()) return std::nullopt;
        return fArgs[fPos];
    }
    // Takes the next word when it is Word (an option's optional value); false otherwise.
    bool TakeIf(const std::string& Word) {
        if (fOnlyPositional || Done() || fArgs[fPos] != Word) return false;
        ++fPos;
        return true;
    }
    bool HasAttached() const { return fAttached.has_value(); }
    // Whether an --effect was read: the first one replaces the effects of a preset.
    bool EffectSeen = false;
    // The value of the option just read.
    std::optional<std::string> Value() {
        if (fAttached) return *fAttached;
        if (Done()) return std::nullopt;
        return fArgs[fPos++];
    }

  private:
    static bool IsNumber(const std::string& w) { return ParseInt(w).has_value(); }
    const std::vector<std::string>& fArgs;
    size_t fPos;
    bool fOnlyPositional = false;
    bool fIsOption = false;
    std::optional<std::string> fAttached;
};

struct TUsage {
    std::string Message;
};

std::string Need(TArgs& A, const std::string& Option) {
    std::optional<std::string> v = A.Value();
    if (!v) throw TUsage{Option + " needs a value"};
    return *v;
}

int NeedInt(TArgs& A, const std::string& Option) {
    std::string v = Need(A, Option);
    std::optional<int> n = ParseInt(v);
    if (!n) throw TUsage{Option + ": not an integer: " + v};
    return *n;
}

// A size in bytes: digits with an optional K, M, G or T (powers of 1024), e.g. "4G".
std::optional<int64_t> ParseByteSize(const std::string& Text) {
    int64_t Unit = 1;
    std::string Digits = Text;
    if (!Digits.empty()) {
        const char Suffix = char(std::toupper(static_cast<unsigned char>(Digits.back())));
        const std::string_view Units = "KMGT";
        if (const size_t i = Units.find(Suffix); i != std::string_view::npos) {
            Unit = int64_t(1) << (10 * (i + 1));
            Digits.pop_back();
        }
    }
    int64_t N = 0;
    const auto R = std::from_chars(Digits.data(), Digits.data() + Digits.size(), N);
    if (Digits.empty() || R.ec != std::errc() || R.ptr != Digits.data() + Digits.size() || N < 1)
        return std::nullopt;
    int64_t Bytes;
    if (__builtin_mul_overflow(N, Unit, &Bytes)) return std::nullopt;
    return Bytes;
}

void NoValue(TArgs& A, const std::string& Option) {
    if (A.HasAttached()) throw TUsage{Option + " takes no value"};
}

// Options that several commands share; returns false when Word is none of them.
bool CommonOption(TArgs& A, const std::string& Word, TCliOptions& O, bool AllowOutput,
                  bool AllowEffect) {
    if (Word == "-i" || Word == "-o") {
        if (Word == "-o" && !AllowOutput) return false;
        std::string v = Need(A, Word);
        std::optional<TFieldSetting> s = ParseFieldSetting(v);
        if (!s) throw TUsage{Word + " needs FIELD=VALUE, got: " + v};
        (Word == "-i" ? O.Batch.LoadOptions : O.Batch.SaveOptions).push_back(*s);
        return true;
    }
    if (Word == "--max-memory") {
        // The load option that every reader's budget takes (TIOParams::MaxImageBytes).
        const std::string v = Need(A, Word);
        const std::optional<int64_t> Bytes = ParseByteSize(v);
        if (!Bytes) throw TUsage{"--max-memory needs a size in bytes (K, M, G allowed), got: " + v};
        O.Batch.LoadOptions.push_back({"MaxImageBytes", std::to_string(*Bytes)});
        return true;
    }
    if (Word == "--auto-orient" || Word == "--keep-orientation") {
        NoValue(A, Word);
        O.Batch.AutoOrient = Word == "--auto-orient";
        return true;
    }
    if (Word == "--auto-adjust-dpi") {
        NoValue(A, Word);
        O.Batch.AutoAdjustDPI = true;
        return true;
    }
    if (Word == "--metadata" && AllowOutput) {
        const std::string v = Need(A, Word);
        std::optional<TMetadataChoice> c = ParseMetadataChoice(v);
        if (!c) throw TUsage{"--metadata takes keep, strip or strip-gps, got: " + v};
        O.Batch.Metadata = *c;
        return true;
    }
    if (Word == "--max-bytes" && AllowOutput) {
        const std::string v = Need(A, Word);
        if (std::optional<std::string> error = ParseByteLimit(v, O.Batch.MaxBytes))
            throw TUsage{"--max-bytes " + *error};
        return true;
    }
    if (Word == "--colour" && AllowOutput) {
        const std::string v = Need(A, Word);
        std::optional<TColourChoice> c = ParseColourChoice(v);
        if (!c) throw TUsage{"--colour takes keep or srgb, got: " + v};
        O.Batch.Colour = *c;
        return true;
    }
    if (Word == "--sharpen" && AllowEffect) {
        // An optional amount: "--sharpen", "--sharpen 0.8" or "--sharpen=0.8".
        O.Batch.Sharpen = kDefaultSharpen;
        std::optional<std::string> v;
        if (A.HasAttached())
            v = A.Value();
        else if (std::optional<std::string> next = A.Peek(); next && ParseDecimal(*next))
            v = A.Value();
        if (v) {
            const std::optional<double> amount = ParseDecimal(*v);
            if (!amount || *amount <= 0 || *amount > kMaxSharpen)
                throw TUsage{"--sharpen takes an amount above 0 and at most 5, got: " + *v};
            O.Batch.Sharpen = *amount;
        }
        return true;
    }
    if (Word == "--pages" && AllowOutput) {
        const std::string v = Lower(Need(A, Word));
        if (v != "all" && v != "first") throw TUsage{"--pages takes all or first, got: " + v};
        O.Batch.AllPages = v == "all";
        return true;
    }
    if (Word == "--effect" && AllowEffect) {
        std::string v = Need(A, Word);
        if (!A.EffectSeen) O.Batch.Grey = O.Batch.Sepia = O.Batch.Negative = false;
        A.EffectSeen = true;
        if (!SetEffect(O.Batch, v))
            throw TUsage{"unknown effect: " + v + " (grey, sepia, negative)"};
        return true;
    }
    return false;
}

// The settings batch starts from: pictures come out upright unless --keep-orientation is
// given, and as many files are worked on at once as there are cores (Jobs 0, which the run
// resolves, so that a preset saved here does not name this machine's count).
TPreset BatchDefaults() {
    TPreset p;
    p.Batch.Jobs = 0;
    p.Batch.AutoOrient = true;
    return p;
}

// Parses the options of batch onto Preset's settings, so that the options win over it.
void ParseBatch(TArgs& A, TCliOptions& O, const TPreset& Preset) {
    BatchSettings& b = O.Batch;
    b = Preset.Batch;
    O.OnClash = Preset.OnClash;
    bool haveOut = false;
    bool rle = false;
    while (!A.Done()) {
        std::string w = A.Next();
        if (!A.IsOption()) {
            if (!w.empty()) b.Files.emplace_back(w);
            continue;
        }
        if (CommonOption(A, w, O, true, true)) continue;
        if (w == "--out") {
            b.OutputFolder = Need(A, w);
            haveOut = true;
        } else if (w == "--width") {
            b.TargetWidth = NeedInt(A, w);
        } else if (w == "--height") {
            b.TargetHeight = NeedInt(A, w);
        } else if (w == "--enlarge") {
            NoValue(A, w);
            b.EnlargeSmaller = true;
        } else if (w == "--shrink") {
            NoValue(A, w);
            b.ShrinkLarger = true;
        } else if (w == "--no-keep-aspect") {
            NoValue(A, w);
            b.KeepAspect = false;
        } else if (w == "--format") {
            std::string v = Need(A, w);
            std::optional<int> f = ParseFormat(v, &rle);
            if (!f) throw TUsage{"unknown format: " + v};
            b.OutputFormatIndex = *f;
        } else if (w == "--name") {
            b.NameTemplate = Need(A, w);
            if (std::optional<std::string> error = CheckNameTemplate(b.NameTemplate))
                throw TUsage{"--name: " + *error};
        } else if (w == "--keep-dates") {
            // An optional value: "--keep-dates exif" or "--keep-dates=exif".
            b.KeepDates = TKeepDates::Modified;
            if (A.HasAttached()) {
                const std::string v = *A.Value();
                if (v != "exif") throw TUsage{"--keep-dates takes nothing or exif, got: " + v};
                b.KeepDates = TKeepDates::Exif;
            } else if (A.TakeIf("exif")) {
                b.KeepDates = TKeepDates::Exif;
            }
        } else if (w == "--if-larger") {
            const std::string v = Need(A, w);
            if (v == "write")
                b.IfLarger = TIfLarger::Write;
            else if (v == "copy")
                b.IfLarger = TIfLarger::Copy;
            else if (v == "skip")
                b.IfLarger = TIfLarger::Skip;
            else
                throw TUsage{"--if-larger takes write, copy or skip, got: " + v};
        } else if (w == "--dry-run") {
            NoValue(A, w);
            b.DryRun = true;
        } else if (w == "--jobs") {
            b.Jobs = NeedInt(A, w);
            if (b.Jobs < 1) throw TUsage{"--jobs must be at least 1"};
        } else if (w == "--preset") {
            O.Preset = Need(A, w);
            if (O.Preset.empty()) throw TUsage{"--preset needs a file name"};
        } else if (w == "--save-preset") {
            O.SavePreset = Need(A, w);
            if (O.SavePreset.empty()) throw TUsage{"--save-preset needs a file name"};
        } else if (w == "--quiet") {
            NoValue(A, w);
            O.Quiet = true;
        } else if (w == "--fast") {
            NoValue(A, w);
            b.Fast = true;
        } else if (w == "--recursive" || w == "-r") {
            NoValue(A, w);
            O.Recursive = true;
        } else if (w == "--files-from") {
            O.FilesFrom.emplace_back(Need(A, w));
        } else if (w == "-0") {
            O.NulSeparated = true;
        } else if (w == "--on-clash") {
            const std::string v = Lower(Need(A, w));
            if (v == "skip")
                O.OnClash = TClashPolicy::Skip;
            else if (v == "number")
                O.OnClash = TClashPolicy::Number;
            else if (v == "fail")
                O.OnClash = TClashPolicy::Fail;
            else
                throw TUsage{"--on-clash takes skip, number or fail, got: " + v};
        } else if (w == "--report") {
            O.Report = Need(A, w);
            if (O.Report.empty()) throw TUsage{"--report needs a file name"};
        } else if (w == "--shard") {
            const std::string v = Need(A, w);
            const size_t slash = v.find('/');
            std::optional<int> k, n;
            if (slash != std::string::npos) {
                k = ParseInt(v.substr(0, slash));
                n = ParseInt(v.substr(slash + 1));
            }
            if (!k || !n || *n < 1 || *k < 0 || *k >= *n)
                throw TUsage{"--shard needs K/N with 0 <= K < N, got: " + v};
            O.ShardIndex = *k;
            O.ShardCount = *n;
        } else {
            throw TUsage{"unknown option for batch: " + w};
        }
    }
    // With --save-preset alone batch only writes the preset; a run needs --out and files.
    const bool onlySave =
        !O.SavePreset.empty() && !haveOut && b.Files.empty() && O.FilesFrom.empty();
    if (!haveOut && !onlySave) throw TUsage{"batch needs --out DIR"};
    if (b.Files.empty() && O.FilesFrom.empty() && !onlySave)
        throw TUsage{"batch needs at least one file (or --files-from LIST)"};
    if (O.NulSeparated && O.FilesFrom.empty()) throw TUsage{"-0 belongs to --files-from"};
    if (b.DryRun && !O.Report.empty())
        throw TUsage{"--dry-run writes nothing, so it takes no --report: " + O.Report.string()};
    // "rle" is the BMP entry with RLE compression; an explicit -o still wins.
    if (rle) b.SaveOptions.insert(b.SaveOptions.begin(), {"BMP_Compression", "ioBMP_RLE"});
    BatchSettings probe = b;
    if (onlySave) probe.OutputFolder = ".";
    if (std::optional<std::string> err = ValidateBatchSettings(probe)) throw TUsage{*err};
}

// batch: the options are parsed once to find the preset (and every usage error, before the
// preset is read), then again onto the preset's settings.
void ParseBatchWithPreset(const std::vector<std::string>& Args, TCliOptions& O) {
    TArgs first(Args, 1);
    ParseBatch(first, O, BatchDefaults());
    if (O.Preset.empty()) return;
    TPreset preset = BatchDefaults();
    if (std::optional<std::string> error = LoadPreset(O.Preset, preset))
        throw TUsage{"--preset " + *error};
    TCliOptions onPreset;
    onPreset.Command = O.Command;
    TArgs second(Args, 1);
    ParseBatch(second, onPreset, preset);
    O = std::move(onPreset);
}

void ParseConvert(TArgs& A, TCliOptions& O) {
    std::vector<std::string> pos;
    // --resize gives exactly the size asked for unless --keep-aspect is given; the picture
    // comes out upright unless --keep-orientation is given.
    O.Batch.KeepAspect = false;
    O.Batch.AutoOrient = true;
    while (!A.Done()) {
        std::string w = A.Next();
        if (!A.IsOption()) {
            if (!w.empty()) pos.push_back(w);
            continue;
        }
        if (CommonOption(A, w, O, true, true)) continue;
        if (w == "--resize") {
            std::string v = Need(A, w);
            const size_t x = Lower(v).find('x');
            std::optional<int> rw, rh;
            if (x != std::string::npos) {
                rw = ParseInt(v.substr(0, x));
                rh = ParseInt(v.substr(x + 1));
            }
            if (!rw || !rh) throw TUsage{"--resize needs WIDTHxHEIGHT, got: " + v};
            // Every picture is resampled to exactly what was asked, whatever its size.
            O.Batch.ResampleAlways = true;
            O.Batch.TargetWidth = *rw;
            O.Batch.TargetHeight = *rh;
        } else if (w == "--filter") {
            std::string v = Need(A, w);
            std::optional<int> f = ParseFilter(v);
            if (!f) throw TUsage{"unknown filter: " + v};
            O.Batch.ResampleFilter = TResampleFilter(*f);
        } else if (w == "--keep-aspect") {
            NoValue(A, w);
            O.Batch.KeepAspect = true;
        } else {
            throw TUsage{"unknown option for convert: " + w};
        }
    }
    if (pos.size() != 2) throw TUsage{"convert needs IN and OUT"};
    O.In = pos[0];
    O.Out = pos[1];
    std::filesystem::path folder = O.Out.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        throw TUsage{"output folder does not exist: " + folder.string()};
    O.Batch.Files = {O.In};
    O.Batch.OutputFolder = folder.empty() ? "." : folder;
    if (std::optional<std::string> err = ValidateBatchSettings(O.Batch)) throw TUsage{*err};
}

void ParseInfo(TArgs& A, TCliOptions& O) {
    while (!A.Done()) {
        std::string w = A.Next();
        if (!A.IsOption()) {
            if (!w.empty()) O.Files.emplace_back(w);
            continue;
        }
        if (CommonOption(A, w, O, false, false)) continue;
        throw TUsage{"unknown option for info: " + w};
    }
    if (O.Files.empty()) throw TUsage{"info needs at least one file"};
    BatchSettings probe = O.Batch;
    probe.OutputFolder = ".";
    if (std::optional<std::string> err = ValidateBatchSettings(probe)) throw TUsage{*err};
}

}  // namespace

std::optional<int> ParseInt(const std::string& Text) {
    if (Text.empty()) return std::nullopt;
    const char* b = Text.data();
    const char* e = b + Text.size();
    if (*b == '+') ++b;
    int v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || b == e) return std::nullopt;
    return v;
}

bool SetEffect(BatchSettings& Settings, const std::string& Name) {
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
        if (!FindOutputFormat(*n)) return std::nullopt;
        return n;
    }
    const std::string w = Lower(Text);
    if (w.empty()) return std::nullopt;
    const std::span<const TOutputFormat> formats = OutputFormats();
    for (size_t i = 0; i < formats.size(); ++i) {
        if (w == formats[i].Word) return int(i);
        if (w == formats[i].RleWord) {
            *Rle = true;
            return int(i);
        }
    }
    return std::nullopt;
}

TCliParse ParseCommandLine(const std::vector<std::string>& Args) {
    TCliParse r;
    TCliOptions o;
    try {
        if (Args.empty()) throw TUsage{"no command given (try --help)"};
        const std::string& cmd = Args[0];
        TArgs a(Args, 1);
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            o.Command = TCliCommand::Help;
        } else if (cmd == "--version") {
            o.Command = TCliCommand::Version;
        } else if (cmd == "batch") {
            o.Command = TCliCommand::Batch;
            ParseBatchWithPreset(Args, o);
        } else if (cmd == "convert") {
            o.Command = TCliCommand::Convert;
            ParseConvert(a, o);
        } else if (cmd == "info") {
            o.Command = TCliCommand::Info;
            ParseInfo(a, o);
        } else if (cmd == "formats") {
            o.Command = TCliCommand::Formats;
            if (!a.Done()) throw TUsage{"formats takes no arguments"};
        } else {
            throw TUsage{"unknown command: " + cmd + " (try --help)"};
        }
        if ((o.Command == TCliCommand::Help || o.Command == TCliCommand::Version) && !a.Done())
            throw TUsage{cmd + " takes no arguments"};
        r.Options = std::move(o);
    } catch (const TUsage& u) {
        r.Error = u.Message;
    }
    return r;
}

namespace {

// "  --format F        0-15 or jpg bmp rle ...;", from the output format table.
std::string FormatWordsLine() {
    const std::span<const TOutputFormat> formats = OutputFormats();
    std::string line = "  --format F        0-" + std::to_string(formats.size() - 1) + " or";
    for (const TOutputFormat& f : formats) {
        if (!f.Word.empty()) line.append(" ").append(f.Word);
        if (!f.RleWord.empty()) line.append(" ").append(f.RleWord);
    }
    return line + ";";
}

}  // namespace

std::string HelpText() {
    return R"(tessaly-cli: resize and convert pictures in batches.

Usage:
  tessaly-cli batch --out DIR [options] FILE...
  tessaly-cli convert [options] IN OUT
  tessaly-cli info [-i FIELD=VALUE]... FILE...
  tessaly-cli formats
  tessaly-cli --help | --version

batch: load each FILE in turn, resize it by the size rules, apply the effect, and save it
into DIR under the file's name with the extension of the chosen format. An existing file is
never replaced: the file is skipped. One row per file on standard output, in list order:
the file name, a tab, the status ("ok", "übersprungen, Datei vorhanden",
"Fehler Dateizugriff: NAME", "Fehler beim Speichern: NAME"); the reason of a failed
row follows on standard error as "NAME: reason".
  --out DIR         output folder (required; must exist)
  --width N         target width, default 1024          e.g. --width 1920
  --height N        target height, default 768          e.g. --height 1080
  --enlarge         enlarge pictures smaller than the target (either side below it)
  --shrink          reduce pictures larger than the target (either side above it)
  --no-keep-aspect  give exactly WIDTH x HEIGHT instead of fitting into the box
  --effect E        grey, sepia or negative             e.g. --effect sepia
)" + FormatWordsLine() +
           R"(
                    0 (default) keeps each file's format; rle = bmp with RLE compression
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
  --auto-adjust-dpi, --metadata M, --max-bytes N, --sharpen [AMOUNT], --colour C,
  --pages P         as for batch
  Example: tessaly-cli convert --resize 1024x768 --keep-aspect scan.tif scan.png

info: load each FILE as the batch does and print its fields as FIELD=VALUE lines, all
  valid UTF-8 (text fields that are not are read as Latin-1; a byte of the file's name that
  is not is written as \xNN).
  -i FIELD=VALUE    load option                         e.g. info -i ImageIndex=1 multi.tif
  --max-memory SIZE as for batch
  --auto-orient     the size and orientation after turning upright (info shows the file
                    as stored unless asked)
  --auto-adjust-dpi as for batch: the size and resolution after evening out

formats: list the known file formats: type, name, extensions, read, write.

Exit status: 0 every file saved or skipped, 1 a file failed, 2 bad arguments (nothing is
read or written), 130 cancelled with Ctrl-C (the run ends before the next file).
)";
}

}  // namespace tessaly
