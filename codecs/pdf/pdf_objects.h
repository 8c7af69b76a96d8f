// The PDF value classes: a small object model that the PDF builder fills first and writes
// out at the end. Every value knows how to write itself; an indirect object (one with an
// object number) is written by the builder as "N 0 obj ... endobj" and referenced elsewhere
// through a TIEPDFRefObject.
//
// Numbers are always written with a point as decimal separator, whatever the locale.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/stream.h"

namespace tessaly {

// Writes the characters of Text to the stream (throws as TIEStream::WriteBuffer does).
void IEPDFWriteText(TIEStream& Stream, std::string_view Text);
// A number with Decimals digits after the point ("297.50"); never "-0.00".
std::string IEPDFFormatFixed(double Value, int Decimals = 2);

class TIEPDFObject {
  public:
    virtual ~TIEPDFObject() = default;
    virtual void Write(TIEStream& Stream) const = 0;

    // Object number once registered as an indirect object (1-based), else 0.
    int Index = 0;
    // Stream position where the object was last written (its "N 0 obj" line).
    int64_t Position = 0;
};

using TIEPDFObjectPtr = std::unique_ptr<TIEPDFObject>;

// "N G R"
class TIEPDFRefObject final : public TIEPDFObject {
  public:
    explicit TIEPDFRefObject(int Object, int Generation = 0)
        : ObjectNumber(Object), GenerationNumber(Generation) {}
    void Write(TIEStream& Stream) const override;
    int ObjectNumber;
    int GenerationNumber;
};

class TIEPDFIntegerObject final : public TIEPDFObject {
  public:
    explicit TIEPDFIntegerObject(int32_t V) : Value(V) {}
    void Write(TIEStream& Stream) const override;
    int32_t Value;
};

// An integral value is written as an integer, any other with two decimals.
class TIEPDFRealObject final : public TIEPDFObject {
  public:
    explicit TIEPDFRealObject(double V) : Value(V) {}
    void Write(TIEStream& Stream) const override;
    double Value;
};

class TIEPDFBooleanObject final : public TIEPDFObject {
  public:
    explicit TIEPDFBooleanObject(bool V) : Value(V) {}
    void Write(TIEStream& Stream) const override;
    bool Value;
};

// A text string. Value holds UTF-8: pure ASCII is written as a literal "(...)" with
// backspace, tab, line feed, form feed, carriage return, parentheses and backslash escaped;
// any other text as a UTF-16BE hexadecimal string with byte order mark, so that a viewer
// shows the same characters (raw UTF-8 bytes would be read as PDFDocEncoding).
class TIEPDFStringObject final : public TIEPDFObject {
  public:
    explicit TIEPDFStringObject(std::string V) : Value(std::move(V)) {}
    void Write(TIEStream& Stream) const override;
    std::string Value;
};

// "/Name": bytes outside 33..126, "#" and the PDF delimiters become "#" and two
// upper-case hexadecimal digits ("a b" -> "/a#20b").
class TIEPDFNameObject final : public TIEPDFObject {
  public:
    explicit TIEPDFNameObject(std::string V) : Value(std::move(V)) {}
    void Write(TIEStream& Stream) const override;
    std::string Value;
};

// "[" then every item followed by one blank, then "]": "[0 0 595 842 ]".
class TIEPDFArrayObject final : public TIEPDFObject {
  public:
    void Write(TIEStream& Stream) const override;
    TIEPDFArrayObject& Add(TIEPDFObjectPtr Item) {
        Items.push_back(std::move(Item));
        return *this;
    }
    std::vector<TIEPDFObjectPtr> Items;
};

// "<< " then per entry "/Key value\n", then ">>"; keys keep their insertion order.
class TIEPDFDictionaryObject final : public TIEPDFObject {
  public:
    void Write(TIEStream& Stream) const override;
    // Appends an entry (a key already present is replaced in place).
    void Set(std::string_view Key, TIEPDFObjectPtr Value);
    // Inserts an entry at position Index (0 = first); a key already present is removed first.
    void Insert(size_t Index, std::string_view Key, TIEPDFObjectPtr Value);
    TIEPDFObject* Find(std::string_view Key) const;
    bool Has(std::string_view Key) const { return Find(Key) != nullptr; }
    size_t Count() const { return Items.size(); }
    std::vector<std::pair<std::string, TIEPDFObjectPtr>> Items;
};

// A stream: its dictionary (made with /Length 0), then "\nstream\n", the bytes and
// "\nendstream". The bytes collect in memory and move to an unlinked temporary file on
// FlushToCache, so that a document's pictures do not all wait in memory until it is written.
class TIEPDFStreamObject final : public TIEPDFObject {
  public:
    TIEPDFStreamObject();
    ~TIEPDFStreamObject() override;
    TIEPDFStreamObject(const TIEPDFStreamObject&) = delete;
    TIEPDFStreamObject& operator=(const TIEPDFStreamObject&) = delete;

    // /Length is set to the byte count when written.
    void Write(TIEStream& Stream) const override;
    void Append(const void* Data, size_t Count);
    void Append(std::string_view Text) { Append(Text.data(), Text.size()); }
    // Moves the bytes collected so far to the temporary file; false when it cannot be made
    // or written (the bytes then stay in memory).
    bool FlushToCache();
    int64_t Length() const { return cacheLength + int64_t(databuf.size()); }

    TIEPDFDictionaryObject dict;
    std::vector<uint8_t> databuf;
    std::FILE* cache = nullptr;
    int64_t cacheLength = 0;
};

// A write-only TIEStream appending to a PDF stream object and moving its bytes to the cache
// in 1 MB steps (codecs that write to a TIEStream, such as the JPEG writer, write here).
class TIEPDFStreamSink final : public TIEStream {
  public:
    explicit TIEPDFStreamSink(TIEPDFStreamObject& Target) : fTarget(Target) {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TIESeekOrigin Origin) override;
    int64_t Size() override { return fTarget.Length(); }

  private:
    TIEPDFStreamObject& fTarget;
};

// Shorthands for building values.
inline TIEPDFObjectPtr PdfInt(int32_t V) { return std::make_unique<TIEPDFIntegerObject>(V); }
inline TIEPDFObjectPtr PdfReal(double V) { return std::make_unique<TIEPDFRealObject>(V); }
inline TIEPDFObjectPtr PdfBool(bool V) { return std::make_unique<TIEPDFBooleanObject>(V); }
inline TIEPDFObjectPtr PdfName(std::string V) {
    return std::make_unique<TIEPDFNameObject>(std::move(V));
}
inline TIEPDFObjectPtr PdfString(std::string V) {
    return std::make_unique<TIEPDFStringObject>(std::move(V));
}
inline TIEPDFObjectPtr PdfRef(const TIEPDFObject& Indirect) {
    return std::make_unique<TIEPDFRefObject>(Indirect.Index);
}

}  // namespace tessaly
