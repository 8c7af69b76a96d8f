/*
 * Holds an ICC profile as raw bytes plus a Little CMS handle opened from them, and converts pixel
 * rows through one cached transform to another profile. Every change of the bytes goes through
 * OpenProfile, which drops the handle and transform, bumps the generation and rereads the header
 * signatures. InitTransform keys its cached transform on the destination's address and generation,
 * the two layouts, the intent and the flags. Transform packs each row into 16-bit records, runs
 * the transform chunk by chunk and unpacks the results. The three built-in profiles are made once
 * per process and loaded as ordinary bytes.
 */
#include "image/icc.h"
#include "image/icc_bytes.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <ostream>

namespace tessaly {

extern const uint8_t kBuiltinCMYKProfileZ[];
extern const size_t kBuiltinCMYKProfileZ_Len;

// The Little CMS state behind a profile. It exists only when there are bytes, and Profile is null
// when Little CMS rejected them.
struct TIEICC::Impl {
    cmsHPROFILE Profile = nullptr;
    // The cached transform, null until InitTransform succeeds and again after FreeTransform.
    cmsHTRANSFORM Xform = nullptr;
    // What the cached transform was built for.
    const TIEICC* Destination = nullptr;
    uint64_t DestinationGeneration = 0;
    TIECMSColorSpace InputFormat = iecmsRGB;
    TIECMSColorSpace OutputFormat = iecmsRGB;
    int Intent = 0;
    uint32_t Flags = 0;

    ~Impl() {
        if (Xform) cmsDeleteTransform(Xform);
        if (Profile) cmsCloseProfile(Profile);
    }
};

// ---- built-in profiles -------------------------------------------------------------------

std::vector<uint8_t> IEProfileBytes(void* Profile) {
    // Takes ownership of the handle: it is closed below even when saving fails.
    cmsHPROFILE p = Profile;
    std::vector<uint8_t> bytes;
    cmsUInt32Number len = 0;
    // The first call, with no buffer, only asks for the size; the second writes the bytes, and a
    // failure there leaves the result empty.
    if (p && cmsSaveProfileToMem(p, nullptr, &len) && len > 0) {
        bytes.resize(len);
        if (!cmsSaveProfileToMem(p, bytes.data(), &len)) bytes.clear();
    }
    if (p) cmsCloseProfile(p);
    // The header's creation date (bytes 24 to 35, six big-endian 16-bit numbers) is the
    // time the profile was made; a fixed date makes the same profile give the same bytes in
    // every run, so outputs that carry it are reproducible. The profile ID stays zero (not
    // computed), so nothing else depends on these bytes.
    static const uint16_t kDate[6] = {2000, 1, 1, 0, 0, 0};
    // Only a full 128-byte header is patched, so an empty result stays empty.
    if (bytes.size() >= 128)
        for (int i = 0; i < 6; ++i) {
            bytes[24 + 2 * i] = uint8_t(kDate[i] >> 8);
            bytes[25 + 2 * i] = uint8_t(kDate[i] & 0xFF);
        }
    return bytes;
}

// Writes text as a single en-US entry; the tag gets its own copy, so the temporary list is freed
// at once.
static void SetText(cmsHPROFILE p, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(p, tag, mlu);
    cmsMLUfree(mlu);
}

static std::vector<uint8_t> MakeSRGB() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    if (p) {
        cmsSetProfileVersion(p, 2.1);
        SetText(p, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1");
        SetText(p, cmsSigCopyrightTag, "No copyright, use freely");
    }
    return IEProfileBytes(p);
}

static std::vector<uint8_t> MakeAdobeRGB() {
    // Published primaries and white point (D65), transfer exponent 563/256.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    // One tone curve serves all three channels. It is freed once the profile is built, because the
    // profile keeps copies of its own.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    if (p) {
        cmsSetProfileVersion(p, 2.1);
        SetText(p, cmsSigProfileDescriptionTag, "Adobe RGB (1998) compatible");
        SetText(p, cmsSigCopyrightTag, "No copyright, use freely");
    }
    return IEProfileBytes(p);
}

static std::vector<uint8_t> InflateCMYK() {
    std::vector<uint8_t> out(size_t(1) << 20);  // the profile inflates to about 120 KiB
    uLongf len = uLongf(out.size());
    // Any inflate failure, including output too large for the buffer, gives empty bytes, so
    // Assign_CMYKProfile then leaves the profile empty.
    if (uncompress(out.data(), &len, kBuiltinCMYKProfileZ, uLong(kBuiltinCMYKProfileZ_Len)) != Z_OK)
        return {};
    out.resize(len);
    return out;
}

// Built once per process, then only read.
static const std::vector<uint8_t>& BuiltinProfile(int Which) {
    // Which must be 0 (sRGB), 1 (Adobe RGB) or 2 (CMYK). Each slot has its own once-flag, so
    // concurrent first callers of one slot share a single build.
    static std::once_flag once[3];
    static std::vector<uint8_t> bytes[3];
    std::call_once(once[Which], [Which] {
        bytes[Which] = Which == 0 ? MakeSRGB() : Which == 1 ? MakeAdobeRGB() : InflateCMYK();
    });
    return bytes[Which];
}

// ---- profile bytes -----------------------------------------------------------------------

TIEICC::TIEICC() = default;
TIEICC::~TIEICC() = default;
// Copying goes through Assign, so the copy opens its own handle from the bytes and starts without
// a cached transform.
TIEICC::TIEICC(const TIEICC& Other) { Assign(Other); }
TIEICC& TIEICC::operator=(const TIEICC& Other) {
    if (this != &Other) Assign(Other);
    return *this;
}

void TIEICC::OpenProfile() {
    // Dropping Impl deletes any cached transform and closes the old handle before the new bytes
    // are opened.
    fImpl.reset();
    // The generation is bumped even when the bytes are unchanged, so every transform using this
    // profile as destination is rebuilt.
    ++fGeneration;
    ReadHeader();
    // With no bytes there is no Impl at all, so IsValid is false.
    if (fRaw.empty()) return;
    fImpl = std::make_unique<Impl>();
    // A profile Little CMS rejects leaves Profile null, which IsValid and InitTransform treat as
    // invalid.
    fImpl->Profile = cmsOpenProfileFromMem(fRaw.data(), cmsUInt32Number(fRaw.size()));
}

void TIEICC::LoadFromBuffer(const void* Buffer, size_t Length) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    // A null buffer or a zero length clears the profile instead of copying.
    if (p && Length)
        fRaw.assign(p, p + Length);
    else
        fRaw.clear();
    fApplied = false;
    OpenProfile();
}

bool TIEICC::LoadFromFile(const std::string& FileName) {
    std::ifstream f(FileName, std::ios::binary);
    if (!f) return false;
    // Reads every byte to the end; an empty file gives an empty profile and still returns true.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    LoadFromBuffer(data.data(), data.size());
    return true;
}

bool TIEICC::LoadFromStream(std::istream& Stream, bool StandardICC) {
    std::vector<uint8_t> data;
    if (StandardICC) {
        data.assign(std::istreambuf_iterator<char>(Stream), {});
    } else {
        uint8_t lenBytes[4];
        if (!Stream.read(reinterpret_cast<char*>(lenBytes), 4)) {
            Clear();
            return false;
        }
        // The length is little-endian, as SaveToStream writes it: the bytes 0x10, 0, 0, 0 give 16.
        const uint32_t len = uint32_t(lenBytes[0]) | uint32_t(lenBytes[1]) << 8 |
                             uint32_t(lenBytes[2]) << 16 | uint32_t(lenBytes[3]) << 24;
        // Read in steps, so a hostile length cannot make us reserve gigabytes up front.
        while (data.size() < len) {
            // For example, a length of 3 MiB grows the buffer in three 1 MiB reads, and a stream
            // that ends early fails at the first short read.
            const size_t step = std::min<size_t>(len - data.size(), 1 << 20);
            const size_t at = data.size();
            data.resize(at + step);
            if (!Stream.read(reinterpret_cast<char*>(data.data() + at), std::streamsize(step))) {
                // A short stream clears the profile rather than keeping part of it.
                Clear();
                return false;
            }
        }
    }
    LoadFromBuffer(data.data(), data.size());
    return true;
}

void TIEICC::SaveToStream(std::ostream& Stream, bool StandardICC) const {
    if (!StandardICC) {
        const uint32_t len = uint32_t(fRaw.size());
        const uint8_t b[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                              uint8_t(len >> 24)};
        Stream.write(reinterpret_cast<const char*>(b), 4);
    }
    Stream.write(reinterpret_cast<const char*>(fRaw.data()), std::streamsize(fRaw.size()));
}

void TIEICC::Assign(const TIEICC& Source) {
    // Skipped for itself, so the cached transform and the generation stay as they are.
    if (&Source == this) return;
    fRaw = Source.fRaw;
    OpenProfile();
    // fApplied is copied after OpenProfile, which does not touch it; the cached transform is not
    // copied.
    fApplied = Source.fApplied;
}

void TIEICC::Clear() {
    fRaw.clear();
    fApplied = false;
    OpenProfile();
}

bool TIEICC::IsValid() const { return fImpl && fImpl->Profile; }

void TIEICC::Assign_sRGBProfile() {
    const auto& b = BuiltinProfile(0);
    LoadFromBuffer(b.data(), b.size());
}

void TIEICC::Assign_AdobeRGB1998() {
    const auto& b = BuiltinProfile(1);
    LoadFromBuffer(b.data(), b.size());
}

void TIEICC::Assign_CMYKProfile() {
    const auto& b = BuiltinProfile(2);
    LoadFromBuffer(b.data(), b.size());
}

void TIEICC::ReadHeader() {
    fInputColorSpace.clear();
    fOutputColorSpace.clear();
    // The data must be longer than the 128-byte header; shorter data leaves both signatures empty,
    // which CheckTransform accepts for every layout.
    if (fRaw.size() > 128) {
        fInputColorSpace.assign(reinterpret_cast<const char*>(&fRaw[16]), 4);
        fOutputColorSpace.assign(reinterpret_cast<const char*>(&fRaw[20]), 4);
    }
}

bool TIEICC::CheckTransform(TIECMSColorSpace InputFormat) const {
    if (fInputColorSpace.empty()) return true;
    const char* want = "RGB ";
    switch (InputFormat) {
        case iecmsCMYK:
        case iecmsCMYK6:
            want = "CMYK";
            break;
        case iecmsCIELab:
            want = "Lab ";
            break;
        case iecmsGray8:
        case iecmsGray16:
            want = "GRAY";
            break;
        case iecmsYCBCR:
            want = "YCbr";
            break;
        default:
            break;
    }
    // All four characters are compared, trailing spaces included. RGB, BGR and both 48-bit layouts
    // expect "RGB ", so a CMYK profile fed iecmsRGB gives false.
    return fInputColorSpace == want;
}

// ---- transforms --------------------------------------------------------------------------
//
// Rows are handed to the service as 16-bit colour records: 8-bit samples x 257, CMYK as ink
// amounts (255 = full ink), 16-bit samples as they are, L*a*b* in the service's 16-bit
// encoding. Results are written back from the high bytes (16-bit layouts keep all 16 bits).

static int LayoutBytes(TIECMSColorSpace f) {
    // Bytes per pixel, indexed by enum value: iecmsCMYK6 takes 6 and iecmsGray16 takes 2. A 0
    // marks an unknown layout, which InitTransform rejects.
    static const int bytes[] = {3, 3, 4, 6, 3, 1, 2, 6, 6, 3};
    return f <= iecmsYCBCR ? bytes[f] : 0;
}

// Every layout reaches Little CMS as 16-bit channels of its colour family, so byte order and width
// are handled only in PackRecords and UnpackRecords.
static cmsUInt32Number RecordType(TIECMSColorSpace f) {
    switch (f) {
        case iecmsCMYK:
        case iecmsCMYK6:
            return TYPE_CMYK_16;
        case iecmsCIELab:
            return TYPE_Lab_16;
        case iecmsGray8:
        case iecmsGray16:
            return TYPE_GRAY_16;
        case iecmsYCBCR:
            return TYPE_YCbCr_16;
        default:
            return TYPE_RGB_16;
    }
}

// Record width follows RecordType: 3 words, or 4 for CMYK and 1 for grey. So r must hold n times
// that many words.
static void PackRecords(const uint8_t* s, TIECMSColorSpace f, uint16_t* r, int n) {
    for (int i = 0; i < n; ++i) {
        switch (f) {
            case iecmsRGB:
            case iecmsYCBCR:
                for (int c = 0; c < 3; ++c) *r++ = uint16_t(s[c] * 257);
                s += 3;
                break;
            case iecmsBGR:
                for (int c = 0; c < 3; ++c) *r++ = uint16_t(s[2 - c] * 257);
                s += 3;
                break;
            case iecmsCMYK:
                // The ieCMYK layout stores inverted ink, so byte 0 becomes full ink: (255 - 0) x
                // 257 = 65535.
                for (int c = 0; c < 4; ++c) *r++ = uint16_t((255 - s[c]) * 257);
                s += 4;
                break;
            case iecmsCMYK6:
                for (int c = 0; c < 4; ++c) *r++ = uint16_t(s[c] * 257);
                s += 6;
                break;
            case iecmsCIELab:
                *r++ = uint16_t(s[0] * 257);
                *r++ = uint16_t((int8_t(s[1]) + 128) * 257);
                *r++ = uint16_t((int8_t(s[2]) + 128) * 257);
                s += 3;
                break;
            case iecmsGray8:
                *r++ = uint16_t(*s++ * 257);
                break;
            case iecmsGray16:
                *r++ = uint16_t(s[0] | s[1] << 8);
                s += 2;
                break;
            case iecmsRGB48:
                for (int c = 0; c < 3; ++c) *r++ = uint16_t(s[2 * c] | s[2 * c + 1] << 8);
                s += 6;
                break;
            case iecmsRGB48_SE:
                for (int c = 0; c < 3; ++c) *r++ = uint16_t(s[2 * c] << 8 | s[2 * c + 1]);
                s += 6;
                break;
        }
    }
}

// The inverse of PackRecords: 0xABCD becomes the byte 0xAB, and a byte packed as v x 257 comes
// back as v.
static void UnpackRecords(const uint16_t* r, TIECMSColorSpace f, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) {
        switch (f) {
            case iecmsRGB:
            case iecmsYCBCR:
                for (int c = 0; c < 3; ++c) d[c] = uint8_t(*r++ >> 8);
                d += 3;
                break;
            case iecmsBGR:
                for (int c = 0; c < 3; ++c) d[2 - c] = uint8_t(*r++ >> 8);
                d += 3;
                break;
            case iecmsCMYK:
                for (int c = 0; c < 4; ++c) d[c] = uint8_t(255 - (*r++ >> 8));
                d += 4;
                break;
            case iecmsCMYK6:
                for (int c = 0; c < 4; ++c) d[c] = uint8_t(*r++ >> 8);
                d += 6;
                break;
            case iecmsCIELab:
                d[0] = uint8_t(*r++ >> 8);
                d[1] = uint8_t(int8_t((*r++ >> 8) - 128));
                d[2] = uint8_t(int8_t((*r++ >> 8) - 128));
                d += 3;
                break;
            case iecmsGray8:
                *d++ = uint8_t(*r++ >> 8);
                break;
            case iecmsGray16:
                d[0] = uint8_t(*r);
                d[1] = uint8_t(*r++ >> 8);
                d += 2;
                break;
            case iecmsRGB48:
                for (int c = 0; c < 3; ++c) {
                    d[2 * c] = uint8_t(*r);
                    d[2 * c + 1] = uint8_t(*r++ >> 8);
                }
                d += 6;
                break;
            case iecmsRGB48_SE:
                for (int c = 0; c < 3; ++c) {
                    d[2 * c] = uint8_t(*r >> 8);
                    d[2 * c + 1] = uint8_t(*r++);
                }
                d += 6;
                break;
        }
    }
}

bool TIEICC::InitTransform(TIEICC& Destination, TIECMSColorSpace InputFormat,
                           TIECMSColorSpace OutputFormat, int Intent, uint32_t Flags) {
    // Both profiles must have opened in Little CMS, and both layouts must be known.
    if (!IsValid() || !Destination.IsValid() || LayoutBytes(InputFormat) == 0 ||
        LayoutBytes(OutputFormat) == 0)
        return false;
    Impl& m = *fImpl;
    // The cached transform is reused only when every part of its key matches, including the
    // destination's current generation.
    if (m.Xform && m.Destination == &Destination &&
        m.DestinationGeneration == Destination.fGeneration && m.InputFormat == InputFormat &&
        m.OutputFormat == OutputFormat && m.Intent == Intent && m.Flags == Flags)
        return true;
    if (m.Xform) cmsDeleteTransform(m.Xform);
    m.Xform = cmsCreateTransform(m.Profile, RecordType(InputFormat), Destination.fImpl->Profile,
                                 RecordType(OutputFormat), cmsUInt32Number(Intent),
                                 cmsUInt32Number(Flags));
    // The key is recorded even when creation failed. Xform stays null then, so the next call tries
    // again.
    m.Destination = &Destination;
    m.DestinationGeneration = Destination.fGeneration;
    m.InputFormat = InputFormat;
    m.OutputFormat = OutputFormat;
    m.Intent = Intent;
    m.Flags = Flags;
    return m.Xform != nullptr;
}

bool TIEICC::Transform(TIEICC& Destination, TIECMSColorSpace InputFormat,
                       TIECMSColorSpace OutputFormat, int Intent, uint32_t Flags, const void* Src,
                       void* Dst, int Count) {
    if (!InitTransform(Destination, InputFormat, OutputFormat, Intent, Flags)) return false;
    // A zero or negative count converts nothing but still reports that the transform is ready.
    if (Count <= 0) return true;
    // Chunks of 512 pixels keep the record buffers on the stack, and 4 words per pixel fit the
    // widest record, CMYK. Count 1300 runs as 512, 512 and 276.
    constexpr int kChunk = 512;
    uint16_t in[kChunk * 4];
    uint16_t out[kChunk * 4];
    const auto* s = static_cast<const uint8_t*>(Src);
    auto* d = static_cast<uint8_t*>(Dst);
    const int inBytes = LayoutBytes(InputFormat);
    const int outBytes = LayoutBytes(OutputFormat);
    for (int done = 0; done < Count;) {
        const int n = std::min(kChunk, Count - done);
        PackRecords(s, InputFormat, in, n);
        cmsDoTransform(fImpl->Xform, in, out, cmsUInt32Number(n));
        UnpackRecords(out, OutputFormat, d, n);
        // Source and destination advance by their own layout widths: RGB to CMYK moves 3 and 4
        // bytes per pixel.
        s += size_t(n) * inBytes;
        d += size_t(n) * outBytes;
        done += n;
    }
    return true;
}

void TIEICC::FreeTransform() {
    if (fImpl && fImpl->Xform) {
        cmsDeleteTransform(fImpl->Xform);
        fImpl->Xform = nullptr;
        fImpl->Destination = nullptr;
        fApplied = true;
    }
}

}  // namespace tessaly
