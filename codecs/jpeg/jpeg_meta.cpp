/*
 * Recognises, reads and builds the payloads of JPEG application segments holding ICC profiles,
 * EXIF, XMP, JFIF and IPTC or Photoshop data. Reading turns a segment's bytes into a whole
 * profile, an XMP packet, a resolution or a list of IPTC items. Writing goes the other way: it
 * splits a profile into numbered APP2 chunks, wraps XMP and IPTC, patches the Photoshop resolution
 * resource in place and orders segments before output. The functions keep no state between calls
 * and share only the signatures and the big-endian helpers.
 */
#include "codecs/jpeg/jpeg_meta.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

const char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/";

namespace {

constexpr char kICCSignature[] = "ICC_PROFILE";  // 12 bytes with its zero
// Byte 12 holds the chunk's sequence number and byte 13 the chunk count; the profile data starts
// at byte 14.
constexpr size_t kICCHeader = 14;                // signature, sequence number, count
constexpr char kPhotoshop[] = "Photoshop 3.0";   // 14 bytes with its zero

// When Len comes from sizeof, it includes the terminating zero, so the data must carry that zero
// too.
bool StartsWith(std::span<const uint8_t> Data, const void* Prefix, size_t Len) {
    return Data.size() >= Len && std::memcmp(Data.data(), Prefix, Len) == 0;
}

uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBE32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

void PutBE32At(uint8_t* p, uint32_t x) {
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

// Appends raw bytes (resize and copy: the range form of insert trips a false array-bounds
// warning of GCC 12 at -O3).
void Append(std::vector<uint8_t>& v, const void* p, size_t n) {
    size_t at = v.size();
    v.resize(at + n);
    if (n) std::memcpy(v.data() + at, p, n);
}

// Callers only reach this after IsICCSegment, which guarantees at least 14 bytes.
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
    // Only the first 24 characters of the signature are compared, but at least 30 bytes are
    // required.
    return Type == kJpegAPP1 && Data.size() >= 30 && StartsWith(Data, kXMPSignature, 24);
}

bool IsJFIFSegment(uint8_t Type, std::span<const uint8_t> Data) {
    return Type == kJpegAPP0 && StartsWith(Data, "JFIF\0", 5);
}

// Chunks are indexed by sequence number 1..count, and 256 slots cover the largest count byte. A
// count or sequence of 0, a sequence above the count, disagreeing counts or a repeated sequence
// all fail. For example, chunks 1 and 3 of 3 give found = 2, which fails.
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
    // With no duplicates and found == count, every slot 1..count is filled, so the join below
    // never meets a null chunk.
    if (found == 0 || found != count) return std::nullopt;
    std::vector<uint8_t> profile;
    for (int i = 1; i <= count; ++i)
        profile.insert(profile.end(), chunks[i]->Data.begin() + kICCHeader, chunks[i]->Data.end());
    if (profile.empty()) return std::nullopt;
    return profile;
}

// The count is ceil(size / kJpegICCChunk); a profile of 2 chunks plus 1 byte gives 3 segments, the
// last carrying 1 byte. An empty profile, or one needing more than 255 chunks (the count byte's
// limit), gives no segments.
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

// Everything after the first zero byte of the segment is the packet; without a zero byte there is
// no packet.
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

// Items are appended to, not replaced. In the Photoshop form, parsing starts after the first 8BIM
// 0404 resource ID; the scan for 0x1C then passes over the resource name and size. It stops at the
// first byte that is not 0x1C or at a truncated dataset, and returns whether any dataset was read.
bool ParseIPTCBlock(std::span<const uint8_t> Data, std::vector<TIEIPTCInfo>& Items) {
    size_t pos = 0;
    const size_t end = Data.size();
    if (StartsWith(Data, kPhotoshop, sizeof kPhotoshop)) {
        // The IPTC resource: "8BIM" 0x04 0x04.
        static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
        auto it = std::search(Data.begin(), Data.end(), kRes, kRes + 6);
        if (it == Data.end()) return false;
        pos = size_t(it - Data.begin()) + 6;
    }
    while (pos < end && Data[pos] != 0x1C) ++pos;
    bool any = false;
    while (pos + 5 <= end && Data[pos] == 0x1C) {
        int record = Data[pos + 1], dataset = Data[pos + 2];
        size_t len = size_t(Data[pos + 3]) << 8 | Data[pos + 4];
        pos += 5;
        // With the high bit set, the low bits give the number of length bytes that follow. For
        // example, 0x80 0x04 is followed by a 4-byte length.
        if (len & 0x8000) {
            // Extended dataset: the low bits give how many length bytes follow (4 here).
            size_t nbytes = len & 0x7FFF;
            if (nbytes == 0 || nbytes > 4 || pos + nbytes > end) break;
            len = 0;
            for (size_t i = 0; i < nbytes; ++i) len = len << 8 | Data[pos + i];
            pos += nbytes;
        }
        // Compared as a remainder so that pos + len cannot overflow.
        if (len > end - pos) break;
        Items.push_back(
            {record, dataset, std::vector<uint8_t>(Data.begin() + pos, Data.begin() + pos + len)});
        pos += len;
        any = true;
    }
    return any;
}

namespace {

// Empty items and record 2 dataset 0 are dropped; BuildIPTCBlock writes that record itself in the
// plain form. A size of 40000 takes the extended form: 1C rec ds 80 04 00 00 9C 40.
std::vector<uint8_t> IPTCDatasets(std::span<const TIEIPTCInfo> Items) {
    std::vector<uint8_t> v;
    for (const TIEIPTCInfo& it : Items) {
        if (it.Data.empty() || (it.Recnum == 2 && it.Dataset == 0)) continue;
        v.push_back(0x1C);
        v.push_back(uint8_t(it.Recnum));
        v.push_back(uint8_t(it.Dataset));
        if (it.Data.size() < 32768) {
            v.push_back(uint8_t(it.Data.size() >> 8));
            v.push_back(uint8_t(it.Data.size()));
        } else {
            v.push_back(0x80);
            v.push_back(0x04);
            PutBE32(v, uint32_t(it.Data.size()));
        }
        Append(v, it.Data.data(), it.Data.size());
    }
    return v;
}

}  // namespace

// True when every item is empty or is record 2 dataset 0, so nothing would be written.
bool IPTCIsEmpty(std::span<const TIEIPTCInfo> Items) { return IPTCDatasets(Items).empty(); }

// The Photoshop form is the signature, 8BIM 0404, an empty padded name (0, 0), the 32-bit data
// size, the datasets, and a pad byte to even length. The plain form is the version dataset
// followed by the datasets.
std::vector<uint8_t> BuildIPTCBlock(std::span<const TIEIPTCInfo> Items, bool PhotoshopHeader) {
    std::vector<uint8_t> sets = IPTCDatasets(Items);
    std::vector<uint8_t> v;
    if (PhotoshopHeader) {
        Append(v, kPhotoshop, sizeof kPhotoshop);
        const uint8_t res[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
        Append(v, res, sizeof res);
        PutBE32(v, uint32_t(sets.size()));
        Append(v, sets.data(), sets.size());
        if (sets.size() % 2) v.push_back(0);
    } else {
        const uint8_t version[] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
        Append(v, version, sizeof version);
        Append(v, sets.data(), sets.size());
    }
    return v;
}

// Only the first 8BIM 03ED resource is patched; the call silently does nothing when it is missing
// or shorter than 16 bytes. An empty name has length byte 0, so nameLen = 1 and the position
// advances by 2. DPI is clamped to 0..32767 and stored as the integer part of 16.16 fixed point,
// so 300 becomes 0x012C0000, and both resolution units are set to 1.
void PatchPhotoshopResolution(std::vector<uint8_t>& App13, int DpiX, int DpiY) {
    static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
    auto it = std::search(App13.begin(), App13.end(), kRes, kRes + 6);
    if (it == App13.end()) return;
    size_t pos = size_t(it - App13.begin()) + 6;
    // Pascal name padded to an even length, then the 32-bit size.
    if (pos >= App13.size()) return;
    size_t nameLen = App13[pos] + 1u;
    pos += nameLen + (nameLen & 1);
    if (pos + 4 > App13.size()) return;
    uint32_t size = BE32(&App13[pos]);
    pos += 4;
    if (size < 16 || pos + 16 > App13.size()) return;
    // hRes (16.16), hResUnit, widthUnit, vRes, vResUnit, heightUnit. The width and height
    // units are only how Photoshop displays sizes; they are kept as the file has them.
    uint8_t* p = &App13[pos];
    PutBE32At(p, uint32_t(std::clamp(DpiX, 0, 32767)) << 16);
    p[4] = 0, p[5] = 1;
    PutBE32At(p + 8, uint32_t(std::clamp(DpiY, 0, 32767)) << 16);
    p[12] = 0, p[13] = 1;
}

// The TIFF header follows the 6-byte "Exif\0\0" prefix, and every offset below counts from it.
// Only the entries of the first IFD are read: 296 as a single SHORT, and 282 and 283 as a single
// RATIONAL. A value of 72/1 gives 72.0, and a zero denominator gives 0, which makes the call fail.
bool ExifResolution(std::span<const uint8_t> Data, double& XRes, double& YRes, int& Unit) {
    if (!IsExifSegment(kJpegAPP1, Data) || Data.size() < 6 + 8) return false;
    std::span<const uint8_t> t = Data.subspan(6);
    bool le;
    if (t[0] == 'I' && t[1] == 'I')
        le = true;
    else if (t[0] == 'M' && t[1] == 'M')
        le = false;
    else
        return false;
    auto u16 = [&](size_t o) -> uint32_t {
        return le ? t[o] | t[o + 1] << 8 : t[o] << 8 | t[o + 1];
    };
    auto u32 = [&](size_t o) -> uint32_t {
        return le ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
    };
    uint32_t ifd = u32(4);
    // The IFD must leave room for its 2-byte entry count.
    if (ifd < 8 || ifd > t.size() - 2) return false;
    uint32_t n = u16(ifd);
    // All n 12-byte entries must fit after the count.
    if (n > (t.size() - ifd - 2) / 12) return false;
    XRes = YRes = 0;
    Unit = 2;  // inches when the tag is missing
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = ifd + 2 + size_t(i) * 12;
        uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        if (tag == 296 && type == 3 && count == 1) Unit = int(u16(e + 8));
        if ((tag == 282 || tag == 283) && type == 5 && count == 1) {
            uint32_t off = u32(e + 8);
            if (off > t.size() || t.size() - off < 8) continue;
            uint32_t num = u32(off), den = u32(off + 4);
            double v = den ? double(num) / den : 0;
            (tag == 282 ? XRes : YRes) = v;
        }
    }
    return XRes > 0 && YRes > 0;
}

// The stable sort orders segments by marker type, and ICC chunks by sequence number; all other
// segments keep their order. The first EXIF APP1 is then rotated to the front of the APP1 run, so
// APP1 XMP followed by APP1 Exif becomes Exif, XMP.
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
