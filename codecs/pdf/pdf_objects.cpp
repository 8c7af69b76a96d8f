/*
 * Serializes the PDF value classes into a TIEStream as PDF syntax, each object writing its own
 * text through IEPDFWriteText. Arrays and dictionaries call Write on each item in order, so one
 * call on a root writes the whole tree below it. A stream object collects bytes in databuf and may
 * move them to a temporary file through FlushToCache. Its Write sends the cached bytes first and
 * then those still in memory. TIEPDFStreamSink lets other writers feed a stream object as if it
 * were an append-only TIEStream.
 */
#include "codecs/pdf/pdf_objects.h"

#include <charconv>
#include <cmath>

#include <sys/types.h>

#include "io/utf8.h"

namespace tessaly {

namespace {

// Indexed by a nibble (0 to 15) to give one upper-case hexadecimal digit, for names and UTF-16
// strings.
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Code points of a UTF-8 text; a malformed sequence gives U+FFFD for its first byte.
std::vector<uint32_t> DecodeUtf8(std::string_view Text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < Text.size();) {
        const TUtf8Char c = IEDecodeUtf8(Text, i);
        out.push_back(c.CodePoint);
        i += c.Length;
    }
    return out;
}

}  // namespace

void IEPDFWriteText(TIEStream& Stream, std::string_view Text) {
    Stream.WriteBuffer(Text.data(), Text.size());
}

std::string IEPDFFormatFixed(double Value, int Decimals) {
    // NaN and the infinities have no PDF form, so they are written as 0.
    if (!std::isfinite(Value)) Value = 0;
    // With Decimals 2 the scale is 100: -0.004 gives 0.4, which is below 0.5, so the output is
    // "0.00" rather than "-0.00".
    const double scale = std::pow(10.0, Decimals);
    // A value that rounds to zero is written without a sign.
    if (std::fabs(Value) * scale < 0.5) Value = 0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), Value, std::chars_format::fixed, Decimals);
    // When the result does not fit the 64-byte buffer, to_chars reports an error and "0" is
    // written instead.
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

void TIEPDFRefObject::Write(TIEStream& Stream) const {
    IEPDFWriteText(Stream,
                   std::to_string(ObjectNumber) + " " + std::to_string(GenerationNumber) + " R");
}

void TIEPDFIntegerObject::Write(TIEStream& Stream) const {
    IEPDFWriteText(Stream, std::to_string(Value));
}

void TIEPDFRealObject::Write(TIEStream& Stream) const {
    // A whole value below 9e15 fits int64_t exactly and prints without decimals (3.0 gives "3");
    // any other value, including a non-finite one, gets two decimals (0.5 gives "0.50").
    if (std::isfinite(Value) && Value == std::trunc(Value) && std::fabs(Value) < 9.0e15)
        IEPDFWriteText(Stream, std::to_string(int64_t(Value)));
    else
        IEPDFWriteText(Stream, IEPDFFormatFixed(Value, 2));
}

void TIEPDFBooleanObject::Write(TIEStream& Stream) const {
    IEPDFWriteText(Stream, Value ? "true" : "false");
}

void TIEPDFStringObject::Write(TIEStream& Stream) const {
    bool ascii = true;
    // A single byte at or above 0x80 sends the whole string the UTF-16 way.
    for (char c : Value) ascii = ascii && uint8_t(c) < 0x80;
    std::string out;
    if (ascii) {
        out += '(';
        for (char c : Value) {
            // Only these bytes are escaped; any other control byte goes into the parentheses as it
            // is.
            switch (c) {
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '(':
                    out += "\\(";
                    break;
                case ')':
                    out += "\\)";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    out += c;
            }
        }
        out += ')';
    } else {
        // FEFF is the UTF-16BE byte order mark that opens the hexadecimal string.
        out = "<FEFF";
        auto hex16 = [&out](uint32_t u) {
            // Four digits, high nibble first: 0x00E9 gives "00E9".
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(u >> shift) & 15];
        };
        for (uint32_t cp : DecodeUtf8(Value)) {
            // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // giving D83D and then DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                hex16(0xD800 | (cp >> 10));
                hex16(0xDC00 | (cp & 0x3FF));
            } else {
                hex16(cp);
            }
        }
        out += '>';
    }
    IEPDFWriteText(Stream, out);
}

void TIEPDFNameObject::Write(TIEStream& Stream) const {
    std::string out = "/";
    for (char ch : Value) {
        const uint8_t c = uint8_t(ch);
        // '#' must itself be escaped because it starts an escape; a zero byte becomes "#00".
        const bool delimiter = std::string_view("#()<>[]{}/%").find(ch) != std::string_view::npos;
        if (c < 33 || c > 126 || delimiter) {
            out += '#';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
        } else {
            out += ch;
        }
    }
    IEPDFWriteText(Stream, out);
}

void TIEPDFArrayObject::Write(TIEStream& Stream) const {
    IEPDFWriteText(Stream, "[");
    // Each item is dereferenced, so none may be null; every item, the last included, is followed
    // by a blank.
    for (const TIEPDFObjectPtr& item : Items) {
        item->Write(Stream);
        IEPDFWriteText(Stream, " ");
    }
    IEPDFWriteText(Stream, "]");
}

void TIEPDFDictionaryObject::Write(TIEStream& Stream) const {
    IEPDFWriteText(Stream, "<< ");
    for (const auto& [key, value] : Items) {
        // Keys go through a temporary name object, so they get the same # escaping as name values.
        TIEPDFNameObject(key).Write(Stream);
        IEPDFWriteText(Stream, " ");
        value->Write(Stream);
        IEPDFWriteText(Stream, "\n");
    }
    IEPDFWriteText(Stream, ">>");
}

void TIEPDFDictionaryObject::Set(std::string_view Key, TIEPDFObjectPtr Value) {
    // A linear search over the entries; a replaced key keeps its old position.
    for (auto& item : Items)
        if (item.first == Key) {
            item.second = std::move(Value);
            return;
        }
    Items.emplace_back(std::string(Key), std::move(Value));
}

void TIEPDFDictionaryObject::Insert(size_t Index, std::string_view Key, TIEPDFObjectPtr Value) {
    // Removing the key first moves it to the new position, and Index counts positions after the
    // removal: {A, B, C} with Insert(0, "C", v) gives {C, A, B}. An index past the end appends.
    std::erase_if(Items, [&](const auto& item) { return item.first == Key; });
    if (Index > Items.size()) Index = Items.size();
    Items.emplace(Items.begin() + std::ptrdiff_t(Index), std::string(Key), std::move(Value));
}

TIEPDFObject* TIEPDFDictionaryObject::Find(std::string_view Key) const {
    for (const auto& item : Items)
        if (item.first == Key) return item.second.get();
    return nullptr;
}

// /Length is set first so that it leads the dictionary; Write puts the real byte count in its
// place.
TIEPDFStreamObject::TIEPDFStreamObject() { dict.Set("Length", PdfInt(0)); }

TIEPDFStreamObject::~TIEPDFStreamObject() {
    // A file from tmpfile is removed when it is closed.
    if (cache) std::fclose(cache);
}

void TIEPDFStreamObject::Append(const void* Data, size_t Count) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    databuf.insert(databuf.end(), p, p + Count);
}

bool TIEPDFStreamObject::FlushToCache() {
    // With nothing pending, no temporary file is created.
    if (databuf.empty()) return true;
    if (!cache) cache = std::tmpfile();
    if (!cache) return false;
    // Appends after the bytes counted so far (a failed earlier write may have left more).
    if (fseeko(cache, off_t(cacheLength), SEEK_SET) != 0) return false;
    if (std::fwrite(databuf.data(), 1, databuf.size(), cache) != databuf.size()) return false;
    cacheLength += int64_t(databuf.size());
    databuf.clear();
    // Giving the memory back is what makes the flush worthwhile.
    databuf.shrink_to_fit();
    return true;
}

void TIEPDFStreamObject::Write(TIEStream& Stream) const {
    // /Length holds the byte count; the dictionary is copied by writing it with that value.
    IEPDFWriteText(Stream, "<< ");
    for (const auto& [key, value] : dict.Items) {
        TIEPDFNameObject(key).Write(Stream);
        IEPDFWriteText(Stream, " ");
        // The stored /Length value is ignored; the count of cached and in-memory bytes is written
        // instead.
        if (key == "Length")
            IEPDFWriteText(Stream, std::to_string(Length()));
        else
            value->Write(Stream);
        IEPDFWriteText(Stream, "\n");
    }
    IEPDFWriteText(Stream, ">>\nstream\n");
    if (cache && cacheLength > 0) {
        // The flush makes buffered writes reach the file before it is read back. Only cacheLength
        // bytes are read, so bytes a failed write left after them are skipped.
        if (std::fflush(cache) != 0 || std::fseek(cache, 0, SEEK_SET) != 0)
            throw EIEWriteError("PDF: cannot read back the temporary image data");
        // 64 KB chunks keep the copy's memory fixed, whatever the size of the cache.
        std::vector<uint8_t> chunk(size_t(1) << 16);
        int64_t left = cacheLength;
        while (left > 0) {
            const size_t want = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
            if (std::fread(chunk.data(), 1, want, cache) != want)
                throw EIEWriteError("PDF: cannot read back the temporary image data");
            Stream.WriteBuffer(chunk.data(), want);
            left -= int64_t(want);
        }
    }
    // Bytes appended since the last flush come after the cached ones, which keeps their order.
    if (!databuf.empty()) Stream.WriteBuffer(databuf.data(), databuf.size());
    IEPDFWriteText(Stream, "\nendstream");
}

size_t TIEPDFStreamSink::Write(const void* Buffer, size_t Count) {
    fTarget.Append(Buffer, Count);
    // Once 1 MB (2^20 bytes) is pending, it moves to the cache. A failed flush is ignored and the
    // bytes stay in memory.
    if (fTarget.databuf.size() >= (size_t(1) << 20)) fTarget.FlushToCache();
    return Count;
}

int64_t TIEPDFStreamSink::Seek(int64_t Offset, TIESeekOrigin Origin) {
    // Only position queries: the data is appended as it comes.
    const int64_t end = fTarget.Length();
    // Any origin other than soBeginning counts from the end, which is also the current position.
    // Seek(0, soCurrent) returns the length; Seek(0, soBeginning) succeeds only while nothing has
    // been written.
    const int64_t target = Origin == soBeginning ? Offset : end + Offset;
    if (target != end) throw EIEStreamError("PDF stream data cannot seek");
    return end;
}

}  // namespace tessaly
