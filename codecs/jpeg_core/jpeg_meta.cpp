#include "codecs/jpeg_core/jpeg_meta.h"

#include <algorithm>
#include <cstring>

#include "io/byte_reader.h"
#include "io/byte_writer.h"

namespace tessaly {

const char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/";

namespace {

constexpr char kICCSignature[] = "ICC_PROFILE";  // 12 bytes with its zero
constexpr size_t kICCHeader = 14;                // signature, sequence number, count
constexpr char kPhotoshop[] = "Photoshop 3.0";   // 14 bytes with its zero

bool StartsWith(std::span<const uint8_t> Data, const void* Prefix, size_t Len) {
    return Data.size() >= Len && std::memcmp(Data.data(), Prefix, Len) == 0;
}

// Appends raw bytes (resize and copy: the range form of insert trips a false array-bounds
// warning of GCC 12 at -O3).
void Append(std::vector<uint8_t>& v, const void* p, size_t n) {
    size_t at = v.size();
    v.resize(at + n);
    if (n) std::memcpy(v.data() + at, p, n);
}

int ICCSequence(const TIEMarker& s) { return s.Data[12]; }

}  // namespace

bool IsICCSegment(uint8_t Type, std::span<const uint8_t> Data) {
    return Type == kJpegAPP2 && Data.size() > kICCHeader - 1 &&
           StartsWith(Data, kICCSignature, sizeof kICCSignature);
}

bool IsExifSegment(uint8_t Type, std::span<const uint8_t> Data) {
    return Type == kJpegAPP1 && StartsWith(Data, "Exif\0", 5);
}

bool IsXMPSegment(uint8_t Type, std::span<const uint8_t> Data) {
    return Type == kJpegAPP1 && Data.size() >= 30 && StartsWith(Data, kXMPSignature, 24);
}

bool IsJFIFSegment(uint8_t Type, std::span<const uint8_t> Data) {
    return Type == kJpegAPP0 && StartsWith(Data, "JFIF\0", 5);
}

std::optional<std::vector<uint8_t>> JoinICCSegments(std::span<const TIEMarker> Segments) {
    const TIEMarker* chunks[256] = {};
    int count = 0, found = 0;
    for (const TIEMarker& s : Segments) {
        if (!IsICCSegment(s.MarkerType, s.Data) || s.Data.size() < kICCHeader) continue;
        int seq = s.Data[12], n = s.Data[13];
        if (n == 0 || seq == 0 || seq > n) return std::nullopt;
        if (count == 0) count = n;
        if (n != count || chunks[seq]) return std::nullopt;
        chunks[seq] = &s;
        ++found;
    }
    if (found == 0 || found != count) return std::nullopt;
    std::vector<uint8_t> profile;
    for (int i = 1; i <= count; ++i)
        profile.insert(profile.end(), chunks[i]->Data.begin() + kICCHeader, chunks[i]->Data.end());
    if (profile.empty()) return std::nullopt;
    return profile;
}

std::vector<TIEMarker> SplitICCProfile(std::span<const uint8_t> Profile) {
    std::vector<TIEMarker> out;
    size_t n = (Profile.size() + kJpegICCChunk - 1) / kJpegICCChunk;
    if (n == 0 || n > 255) return out;
    for (size_t i = 0; i < n; ++i) {
        TIEMarker s;
        s.MarkerType = kJpegAPP2;
        Append(s.Data, kICCSignature, sizeof kICCSignature);
        s.Data.push_back(uint8_t(i + 1));
        s.Data.push_back(uint8_t(n));
        size_t from = i * kJpegICCChunk, len = std::min(kJpegICCChunk, Profile.size() - from);
        Append(s.Data, Profile.data() + from, len);
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::string> XMPFromSegment(std::span<const uint8_t> Data) {
    if (!IsXMPSegment(kJpegAPP1, Data)) return std::nullopt;
    // The packet follows the signature's zero byte.
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(Data.data(), 0, Data.size()));
    if (!zero) return std::nullopt;
    size_t from = size_t(zero - Data.data()) + 1;
    return std::string(reinterpret_cast<const char*>(Data.data()) + from, Data.size() - from);
}

std::vector<uint8_t> XMPToSegment(const std::string& Packet) {
    std::vector<uint8_t> v;
    Append(v, kXMPSignature, kXMPSignatureLen);
    Append(v, Packet.data(), Packet.size());
    return v;
}

bool ParseIPTCBlock(std::span<const uint8_t> Data, std::vector<TIEIPTCInfo>& Items) {
    TIEByteReader R(Data);
    if (StartsWith(Data, kPhotoshop, sizeof kPhotoshop)) {
        // The IPTC resource: "8BIM" 0x04 0x04.
        static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
        auto it = std::search(Data.begin(), Data.end(), kRes, kRes + 6);
        if (it == Data.end()) return false;
        R.Seek(int64_t(it - Data.begin()) + 6);
    }
    auto atTag = [&] { return R.Remaining() > 0 && Data[size_t(R.Position())] == 0x1C; };
    while (R.Remaining() > 0 && !atTag()) R.Skip(1);
    bool any = false;
    while (R.Remaining() >= 5 && atTag()) {
        R.Skip(1);
        const int record = R.U8(), dataset = R.U8();
        uint32_t len = R.U16BE();
        if (len & 0x8000) {
            // Extended dataset: the low bits give how many length bytes follow (4 here).
            const uint32_t nbytes = len & 0x7FFF;
            if (nbytes == 0 || nbytes > 4) break;
            len = 0;
            for (uint32_t i = 0; i < nbytes; ++i) len = len << 8 | R.U8();
        }
        const std::span<const uint8_t> value = R.Take(len);
        if (!R.Ok()) break;  // a dataset running past the end stops the parsing
        Items.push_back({record, dataset, std::vector<uint8_t>(value.begin(), value.end())});
        any = true;
    }
    return any;
}

namespace {

// The datasets of the items; an item whose record or dataset number is not a byte, or whose
// data passes the 32-bit length, is left out.
std::vector<uint8_t> IPTCDatasets(std::span<const TIEIPTCInfo> Items) {
    std::vector<uint8_t> v;
    for (const TIEIPTCInfo& it : Items) {
        if (it.Data.empty() || (it.Recnum == 2 && it.Dataset == 0)) continue;
        std::vector<uint8_t> set;
        TIEByteWriter W(set);
        W.U8(0x1C);
        W.U8(it.Recnum);
        W.U8(it.Dataset);
        const int64_t size = int64_t(it.Data.size());
        if (size < 32768) {
            W.U16BE(size);
        } else {
            W.U16BE(0x8004);  // extended: a 4-byte length follows
            W.U32BE(size);
        }
        W.Bytes(it.Data);
        if (W.Ok()) Append(v, set.data(), set.size());
    }
    return v;
}

}  // namespace

bool IPTCIsEmpty(std::span<const TIEIPTCInfo> Items) { return IPTCDatasets(Items).empty(); }

std::vector<uint8_t> BuildIPTCBlock(std::span<const TIEIPTCInfo> Items, bool PhotoshopHeader) {
    std::vector<uint8_t> v;
    if (PhotoshopHeader) {
        const std::vector<uint8_t> sets = IPTCDatasets(Items);
        Append(v, kPhotoshop, sizeof kPhotoshop);
        TIEByteWriter W(v);
        W.Text("8BIM");
        W.U16BE(0x0404);  // the IPTC resource, no name
        W.U16BE(0);
        W.U32BE(int64_t(sets.size()));
        W.Bytes(sets);
        W.Align(2);
        if (!W.Ok()) v.clear();
    } else {
        // The record-version dataset opens record 2: after the envelope (record 1) datasets
        // at the head of the list, so that the records stay in ascending order as readers
        // expect them.
        size_t head = 0;
        while (head < Items.size() && Items[head].Recnum < 2) ++head;
        const std::vector<uint8_t> envelope = IPTCDatasets(Items.first(head));
        const std::vector<uint8_t> rest = IPTCDatasets(Items.subspan(head));
        const uint8_t version[] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
        Append(v, envelope.data(), envelope.size());
        Append(v, version, sizeof version);
        Append(v, rest.data(), rest.size());
    }
    return v;
}

void PatchPhotoshopResolution(std::vector<uint8_t>& App13, int DpiX, int DpiY) {
    static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
    auto it = std::search(App13.begin(), App13.end(), kRes, kRes + 6);
    if (it == App13.end()) return;
    TIEByteReader R{std::span<const uint8_t>(App13)};
    R.Seek(int64_t(it - App13.begin()) + 6);
    // Pascal name padded to an even length, then the 32-bit size.
    const int64_t nameLen = R.U8() + 1;
    R.Skip(nameLen - 1 + (nameLen & 1));
    const uint32_t size = R.U32BE();
    if (!R.Ok() || size < 16 || !R.Need(16)) return;
    // hRes (16.16), hResUnit, widthUnit, vRes, vResUnit, heightUnit. The width and height
    // units are only how Photoshop displays sizes; they are kept as the file has them.
    TIEByteWriter W{std::span<uint8_t>(App13)};
    for (const auto& [At, Dpi] : {std::pair{R.Position(), DpiX}, {R.Position() + 8, DpiY}}) {
        W.Seek(At);
        W.U32BE(int64_t(std::clamp(Dpi, 0, 32767)) << 16);
        W.U16BE(1);  // per inch
    }
}

bool ExifResolution(std::span<const uint8_t> Data, double& XRes, double& YRes, int& Unit) {
    if (!IsExifSegment(kJpegAPP1, Data) || Data.size() < 6 + 8) return false;
    // The TIFF structure after "Exif", 0, 0; offsets count from its start.
    TIEByteReader T(Data.subspan(6));
    const uint8_t order0 = T.U8(), order1 = T.U8();
    bool le;
    if (order0 == 'I' && order1 == 'I')
        le = true;
    else if (order0 == 'M' && order1 == 'M')
        le = false;
    else
        return false;
    T.Skip(2);  // version
    const uint32_t ifd = T.U32(le);
    if (ifd < 8 || !T.Seek(ifd)) return false;
    const uint32_t n = T.U16(le);
    if (!T.Ok() || !T.Need(int64_t(n) * 12)) return false;
    XRes = YRes = 0;
    Unit = 2;  // inches when the tag is missing
    for (uint32_t i = 0; i < n; ++i) {
        T.Seek(int64_t(ifd) + 2 + int64_t(i) * 12);
        const uint32_t tag = T.U16(le), type = T.U16(le), count = T.U32(le);
        if (tag == 296 && type == 3 && count == 1) Unit = int(T.U16(le));
        if ((tag == 282 || tag == 283) && type == 5 && count == 1) {
            TIEByteReader V = T;  // the rational lives elsewhere; T stays on the entry
            if (!V.Seek(T.U32(le)) || !V.Need(8)) continue;
            const uint32_t num = V.U32(le), den = V.U32(le);
            const double v = den ? double(num) / den : 0;
            (tag == 282 ? XRes : YRes) = v;
        }
    }
    return XRes > 0 && YRes > 0;
}

void SortSegmentsForWriting(std::vector<TIEMarker>& Segments) {
    auto key = [](const TIEMarker& s) {
        return IsICCSegment(s.MarkerType, s.Data) ? ICCSequence(s) : 0;
    };
    std::stable_sort(Segments.begin(), Segments.end(), [&](const TIEMarker& a, const TIEMarker& b) {
        if (a.MarkerType != b.MarkerType) return a.MarkerType < b.MarkerType;
        return key(a) < key(b);
    });
    auto firstApp1 = std::find_if(Segments.begin(), Segments.end(),
                                  [](const TIEMarker& s) { return s.MarkerType == kJpegAPP1; });
    auto exif = std::find_if(firstApp1, Segments.end(), [](const TIEMarker& s) {
        return IsExifSegment(s.MarkerType, s.Data);
    });
    if (exif != Segments.end() && exif != firstApp1) std::rotate(firstApp1, exif, exif + 1);
}

}  // namespace tessaly
