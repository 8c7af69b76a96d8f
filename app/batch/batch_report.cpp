/*
 * Writes one record per input to a report file, as JSON Lines or as CSV, chosen by the file's
 * extension. Create opens the file exclusively and, for CSV, writes the header first. Write then
 * turns each outcome into a record through JsonRecord or CsvRecord and flushes it at once. Both
 * record builders read the same values through FieldsOf and follow the same rules for unknown
 * numbers, which become null in JSON and an empty field in CSV. Every text value passes through
 * ValidUtf8 before it is escaped or quoted.
 */
#include "app/batch/batch_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "io/registry.h"
#include "io/utf8.h"

namespace tessaly {

namespace {

// The bytes of Text as valid UTF-8: file names on Linux may hold any bytes, and a JSON or
// CSV reader must still take the record; bytes outside well-formed sequences are written as
// \xNN, so the name stays readable and tells which bytes it had.
std::string ValidUtf8(const std::string& Text) { return IEUtf8Escaped(Text); }

std::string JsonString(const std::string& Text) {
    std::string out = "\"";
    for (char ch : ValidUtf8(Text)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string CsvField(const std::string& Text) {
    const std::string t = ValidUtf8(Text);
    // A field is quoted only when it holds a comma, a quote, CR or LF, and each quote inside is
    // doubled, so a"b becomes "a""b". Other text, the empty text included, goes out bare.
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Milliseconds(double Ms) {
    char buf[32];
    // One decimal place, rounded: 12.36 ms prints as 12.4.
    std::snprintf(buf, sizeof buf, "%.1f", Ms);
    return buf;
}

struct TFields {
    std::string Source, Output, Status, Row, Error, Ms;
    int SourceWidth, SourceHeight, OutputWidth, OutputHeight;
    int64_t SourceBytes, OutputBytes;
};

// Gathers the texts and numbers both record formats print, with the status turned into its keyword
// and the time into text, so both formats print the same values.
TFields FieldsOf(const std::filesystem::path& Source, const FileOutcome& O) {
    return TFields{Source.string(),
                   O.OutputPath.string(),
                   StatusKeyword(O.Status),
                   O.StatusText,
                   O.Error,
                   Milliseconds(O.Milliseconds),
                   O.SourceWidth,
                   O.SourceHeight,
                   O.OutputWidth,
                   O.OutputHeight,
                   O.SourceBytes,
                   O.OutputBytes};
}

// The warnings of a row in one text, "; " between them.
std::string JoinedWarnings(const FileOutcome& O) {
    std::string out;
    // Example: the warnings "a" and "b" give "a; b", and no warnings give an empty text. JSON
    // prints them as an array instead.
    for (const std::string& w : O.Warnings) out += (out.empty() ? "" : "; ") + w;
    return out;
}

// Sizes not known are null in JSON and empty in CSV.
std::string JsonNumber(int64_t V, bool Known) { return Known ? std::to_string(V) : "null"; }
std::string CsvNumber(int64_t V, bool Known) { return Known ? std::to_string(V) : std::string(); }

}  // namespace

std::unique_ptr<TBatchReport> TBatchReport::Create(const std::filesystem::path& Name,
                                                   std::string& Error) {
    // O_EXCL with O_CREAT fails with EEXIST when the name exists, even as a link, so an earlier
    // report is never replaced. O_CLOEXEC keeps the descriptor out of child processes, and 0666 is
    // narrowed by the umask.
    const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        Error = "cannot create the report " + Name.string() + ": " +
                (errno == EEXIST ? std::string("file exists, not overwritten")
                                 : std::string(std::strerror(errno)));
        return nullptr;
    }
    // On success fdopen takes over the descriptor, and fclose in the destructor closes both. On
    // failure the descriptor is still open, so it is closed here.
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        Error = "cannot write the report " + Name.string();
        return nullptr;
    }
    // Only an extension comparing equal to ".csv" gives CSV; every other name gives JSON Lines.
    const bool csv = IEExtractExtension(Name) == ".csv";
    std::unique_ptr<TBatchReport> r(new TBatchReport(f, csv));
    // The header is flushed at once, so a run with no rows still leaves a CSV file holding its
    // header. A JSON report with no rows is an empty file.
    if (csv) {
        const std::string h = CsvHeader();
        std::fwrite(h.data(), 1, h.size(), f);
        std::fflush(f);
    }
    return r;
}

TBatchReport::~TBatchReport() {
    if (fFile) std::fclose(fFile);
}

bool TBatchReport::Write(const std::filesystem::path& Source, const FileOutcome& Outcome) {
    const std::string rec = fCsv ? CsvRecord(Source, Outcome) : JsonRecord(Source, Outcome);
    // A short write and a failed flush both return false. The flush runs even after a short write,
    // so whatever part was written still reaches the file.
    const bool ok = std::fwrite(rec.data(), 1, rec.size(), fFile) == rec.size();
    return std::fflush(fFile) == 0 && ok;
}

std::string TBatchReport::JsonRecord(const std::filesystem::path& Source,
                                     const FileOutcome& Outcome) {
    const TFields f = FieldsOf(Source, Outcome);
    // A source width of zero or less means the picture was never measured, so both source
    // dimensions print as null.
    const bool haveSource = f.SourceWidth > 0;
    // Output sizes and bytes print only for a saved file. A skipped or failed file shows null even
    // when sizes were computed for it.
    const bool haveOutput = Outcome.Status == TFileStatus::Saved;
    std::ostringstream s;
    s << "{\"source\":" << JsonString(f.Source)
      << ",\"output\":" << (f.Output.empty() ? "null" : JsonString(f.Output))
      << ",\"status\":" << JsonString(f.Status) << ",\"row\":" << JsonString(f.Row)
      << ",\"source_width\":" << JsonNumber(f.SourceWidth, haveSource)
      << ",\"source_height\":" << JsonNumber(f.SourceHeight, haveSource)
      << ",\"source_bytes\":" << JsonNumber(f.SourceBytes, f.SourceBytes >= 0)
      << ",\"output_width\":" << JsonNumber(f.OutputWidth, haveOutput && f.OutputWidth > 0)
      << ",\"output_height\":" << JsonNumber(f.OutputHeight, haveOutput && f.OutputHeight > 0)
      << ",\"output_bytes\":" << JsonNumber(f.OutputBytes, haveOutput && f.OutputBytes >= 0)
      << ",\"ms\":" << f.Ms << ",\"error\":" << (f.Error.empty() ? "null" : JsonString(f.Error))
      << ",\"warnings\":[";
    for (size_t i = 0; i < Outcome.Warnings.size(); ++i)
        s << (i ? "," : "") << JsonString(Outcome.Warnings[i]);
    // A quality of zero or less prints as null.
    s << "],\"quality\":" << JsonNumber(Outcome.Quality, Outcome.Quality > 0) << "}\n";
    return s.str();
}

std::string TBatchReport::CsvHeader() {
    // The column order must match CsvRecord field for field. Rows end in CRLF, as CSV files
    // usually do.
    return "source,output,status,row,source_width,source_height,source_bytes,output_width,"
           "output_height,output_bytes,ms,error,warnings,quality\r\n";
}

std::string TBatchReport::CsvRecord(const std::filesystem::path& Source,
                                    const FileOutcome& Outcome) {
    const TFields f = FieldsOf(Source, Outcome);
    const bool haveSource = f.SourceWidth > 0;
    const bool haveOutput = Outcome.Status == TFileStatus::Saved;
    std::ostringstream s;
    // The status is written unquoted, since its keywords hold no comma or quote. A missing output
    // or error becomes an empty field, and the warnings are joined into one field.
    s << CsvField(f.Source) << ',' << CsvField(f.Output) << ',' << f.Status << ','
      << CsvField(f.Row) << ',' << CsvNumber(f.SourceWidth, haveSource) << ','
      << CsvNumber(f.SourceHeight, haveSource) << ','
      << CsvNumber(f.SourceBytes, f.SourceBytes >= 0) << ','
      << CsvNumber(f.OutputWidth, haveOutput && f.OutputWidth > 0) << ','
      << CsvNumber(f.OutputHeight, haveOutput && f.OutputHeight > 0) << ','
      << CsvNumber(f.OutputBytes, haveOutput && f.OutputBytes >= 0) << ',' << f.Ms << ','
      << CsvField(f.Error) << ',' << CsvField(JoinedWarnings(Outcome)) << ','
      << CsvNumber(Outcome.Quality, Outcome.Quality > 0) << "\r\n";
    return s.str();
}

}  // namespace tessaly
