/*
 * Tells TIFF from TIFF-structured camera raw files. It reads the header and the first directory
 * into a map from tag to type, count and first inline value. ClassifyTIFF combines that directory
 * with a test of the first 16 bytes against makers' raw signatures. IsTIFF and IsCameraRaw each
 * run it through IEProbeStream and accept one of its answers. With AnyVersion,
 * TIFFProbeFirstDirectory also serves formats that carry their own version word.
 */
#include "codecs/tiff/tiff_detect.h"

#include "codecs/exif/tiff_ifd_read.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

using tiff::kBigTIFFVersion;
using tiff::kClassicVersion;

std::optional<TTIFFProbeDirectory> TIFFProbeFirstDirectory(TIEByteReader& R, bool AnyVersion) {
    if (!R.Seek(0)) return std::nullopt;
    bool LE, Big = false;
    uint64_t Offset = 0;
    if (AnyVersion) {
        const uint8_t Order0 = R.U8(), Order1 = R.U8();
        LE = Order0 == 'I' && Order1 == 'I';
        if (!R.Ok() || (!LE && !(Order0 == 'M' && Order1 == 'M'))) return std::nullopt;
        // The version word is skipped; only the byte order and the first offset matter here.
        R.U16(LE);
        Offset = R.U32(LE);
        // An offset below 8 would point into the header itself.
        if (!R.Ok() || Offset < 8 || Offset >= uint64_t(R.Size())) return std::nullopt;
    } else {
        // The reader's own header parser; detection also asks for the version word 42 (or 43).
        TTIFFHeader Header;
        std::string Why;
        if (!ParseTIFFHeader(R, Header, Why) ||
            (Header.Version != kClassicVersion && Header.Version != kBigTIFFVersion))
            return std::nullopt;
        LE = Header.LittleEndian;
        Big = Header.BigTIFF;
        Offset = Header.FirstIFD;
    }
    R.Seek(int64_t(Offset));
    const uint64_t Count = Big ? R.U64(LE) : R.U16(LE);
    // The cap of 4096 entries bounds the buffer below to at most 4096 × 20 = 81920 bytes.
    if (!R.Ok() || Count == 0 || Count > 4096) return std::nullopt;
    const int64_t EntrySize = Big ? 20 : 12;
    // The entries are read in one block and parsed through a second reader over that copy, so
    // entry i starts at i × EntrySize.
    std::vector<uint8_t> Entries(size_t(Count) * size_t(EntrySize));
    if (!R.Read(Entries.data(), int64_t(Entries.size()))) return std::nullopt;
    TIEByteReader E{std::span<const uint8_t>(Entries)};
    TTIFFProbeDirectory Directory;
    for (uint64_t i = 0; i < Count; ++i) {
        E.Seek(int64_t(i) * EntrySize);
        const uint16_t Tag = E.U16(LE);
        TTIFFProbeEntry Entry;
        Entry.Type = E.U16(LE);
        Entry.Count = Big ? E.U64(LE) : E.U32(LE);
        const int64_t ValueAt = E.Position();
        // The value is read from the start of the value field. When Count is too large for that
        // field, these bytes are an offset, and that is what Value holds; other types give 0.
        Entry.Value = Entry.Type == 3   ? E.U16(LE)
                      : Entry.Type == 4 ? E.U32(LE)
                      : Entry.Type == 1 ? E.U8()
                                        : 0;
        E.Seek(ValueAt);
        // emplace keeps the first entry of a repeated tag.
        Directory.emplace(Tag, Entry);
    }
    return Directory;
}

bool IsCameraRawHeader(TIEByteReader& R) {
    // Each signature is compared at its offset within the first 16 bytes; the furthest one ends at
    // byte 14.
    static constexpr std::pair<int64_t, std::string_view> kSignatures[] = {
        {0, "FUJIFILM"},                    // RAF
        {6, "HEAPCCDR"},                    // CRW
        {0, std::string_view("\0MRM", 4)},  // MRW
        {0, "FOVb"},                        // X3F
        {0, "IIRO"},                        // ORF
        {0, "IIRS"},                        // ORF
        {0, "MMOR"},                        // ORF
        {0, std::string_view("IIU\0", 4)},  // RW2
    };
    // A window of exactly 16 bytes is refused too.
    if (R.Size() <= 16) return false;
    uint8_t Head[16];
    if (!R.Seek(0) || !R.Read(Head, 16)) return false;
    for (const auto& [Offset, Signature] : kSignatures)
        if (std::string_view(reinterpret_cast<const char*>(Head) + Offset, Signature.size()) ==
            Signature)
            return true;
    return false;
}

namespace {

// Raw files that are TIFF inside: a DNG version tag, a raw photometric interpretation (CFA,
// linear raw), or a small first picture (a thumbnail) with sub-directories and a raw tag.
bool IsCameraRawDirectory(const TTIFFProbeDirectory& Directory) {
    // Only the BYTE type with a count of 4 counts here.
    if (auto It = Directory.find(50706);
        It != Directory.end() && It->second.Type == 1 && It->second.Count == 4)
        return true;
    if (auto It = Directory.find(262); It != Directory.end() && It->second.Type == 3 &&
                                       It->second.Count == 1 &&
                                       (It->second.Value == 32803 || It->second.Value == 34892))
        return true;
    // A missing width or length tag does not count as small.
    if (Directory.count(330) && Directory.count(37398)) {
        const auto Width = Directory.find(256), Length = Directory.find(257);
        // For example, a first picture 160 pixels wide with both tags present is taken as a
        // thumbnail, so the file counts as raw.
        if ((Width != Directory.end() && Width->second.Value < 200) ||
            (Length != Directory.end() && Length->second.Value < 200))
            return true;
    }
    return false;
}

// 0: not a picture in TIFF structure, 1: TIFF, 2: camera raw with a raw header.
int ClassifyTIFF(TIEByteReader& R) {
    // Without AnyVersion, only version 42 or 43 passes, and BigTIFF's 64-bit entry layout is
    // honoured.
    const auto Directory = TIFFProbeFirstDirectory(R, false);
    // A raw directory gives 0, so neither IsTIFF nor IsCameraRaw accepts such a file.
    if (!Directory || !Directory->count(256) || !Directory->count(257) ||
        IsCameraRawDirectory(*Directory))
        return 0;
    // Only a file whose TIFF directory parsed can reach 2, so a raw signature alone is not enough.
    return IsCameraRawHeader(R) ? 2 : 1;
}

}  // namespace

bool IsTIFF(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) { return ClassifyTIFF(R) == 1; });
}

bool IsCameraRaw(TIEStream& Stream) {
    return IEProbeStream(Stream, [](TIEByteReader& R) { return ClassifyTIFF(R) == 2; });
}

}  // namespace tessaly
