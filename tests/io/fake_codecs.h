// A tiny made-up codec for the dispatch tests, installed in place of the real codec table.
// File layout: 2-byte signature, width and height (16-bit little-endian), DpiX, DpiY (bytes),
// a mask flag byte, then width x height grey bytes, then (with the flag) as many mask bytes.
// It is served for the BMP type (signature "BM") and the JPEG type (0xFF 0xD8).
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "codecs/codec_table.h"

#include "io/codec_table.h"
#include "io/registry.h"

namespace tessaly::testing {

struct FakeCodecState {
    int Reads = 0;
    int Writes = 0;
    bool FailWriteAfterBytes = false;  // the writer writes some bytes, then fails
    bool ThrowInWrite = false;
};
inline FakeCodecState& FakeState() {
    static FakeCodecState S;
    return S;
}

inline bool FakeRead(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress, TIEReadExtra& Extra, const char* Sig) {
    ++FakeState().Reads;
    uint8_t H[9];
    if (!Stream.ReadExact(H, sizeof H)) return IEFail(Progress, "truncated header");
    if (std::memcmp(H, Sig, 2) != 0) return IEFail(Progress, "not this format");
    const int W = H[2] | (H[3] << 8), Ht = H[4] | (H[5] << 8);
    if (!IECheckImageSize(Progress, W, Ht)) return false;
    if (!IECheckDataRatio(Progress, int64_t(W) * Ht, Stream.Remaining(), 1)) return false;
    Params.Width = W;
    Params.Height = Ht;
    Params.SetDpiX(H[6]);
    Params.SetDpiY(H[7]);
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 1;
    if (Extra.Preview) return true;
    Bitmap.Allocate(W, Ht, ie8g);
    Progress.Begin(Ht);
    for (int y = 0; y < Ht && !Progress.Aborting; ++y) {
        if (!Stream.ReadExact(Bitmap.GetScanLine(y), size_t(W)))
            return IEFail(Progress, "truncated at row ", y);
        Progress.Step();
    }
    if (H[8]) {
        Extra.AlphaMask = std::make_unique<TIEMask>();
        Extra.AlphaMask->AllocateBits(W, Ht, 8);
        for (int y = 0; y < Ht; ++y)
            if (!Stream.ReadExact(Extra.AlphaMask->GetScanLine(y), size_t(W)))
                return IEFail(Progress, "truncated mask");
    }
    return !Progress.Aborting;
}

inline bool FakeWrite(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      TProgressRec& Progress, const char* Sig) {
    ++FakeState().Writes;
    if (FakeState().ThrowInWrite) {
        Stream.WriteBuffer(Sig, 2);
        throw EIEException("fake writer error");
    }
    if (Bitmap.PixelFormat() != ie8g) return IEFail(Progress, "fake writer takes ie8g only");
    const int W = Bitmap.Width(), H = Bitmap.Height();
    const uint8_t Hdr[9] = {uint8_t(Sig[0]),
                            uint8_t(Sig[1]),
                            uint8_t(W),
                            uint8_t(W >> 8),
                            uint8_t(H),
                            uint8_t(H >> 8),
                            uint8_t(Params.DpiX()),
                            uint8_t(Params.DpiY()),
                            0};
    Stream.WriteBuffer(Hdr, sizeof Hdr);
    if (FakeState().FailWriteAfterBytes) return IEFail(Progress, "disk on fire");
    Progress.Begin(H);
    for (int y = 0; y < H; ++y) {
        Stream.WriteBuffer(Bitmap.GetScanLine(y), size_t(W));
        Progress.Step();
    }
    return true;
}

inline bool FakeReadBmp(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R,
                        TIEReadExtra& E) {
    return FakeRead(S, B, P, R, E, "BM");
}
inline bool FakeReadJpeg(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R,
                         TIEReadExtra& E) {
    return FakeRead(S, B, P, R, E, "\xFF\xD8");
}
inline bool FakeWriteBmp(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    return FakeWrite(S, B, P, R, "BM");
}
inline bool FakeWriteJpeg(TIEStream& S, TIEBitmap& B, TIOParams& P, TProgressRec& R) {
    return FakeWrite(S, B, P, R, "\xFF\xD8");
}

inline bool FakeTest(TIEStream& S, const char* Sig) {
    uint8_t B[2] = {};
    const int64_t P = S.Position();
    const bool Ok = S.Read(B, 2) == 2 && std::memcmp(B, Sig, 2) == 0;
    S.Seek(P, soBeginning);
    return Ok;
}
inline bool FakeTestJpeg(TIEStream& S) { return FakeTest(S, "\xFF\xD8"); }
inline bool FakeTestBmp(TIEStream& S) { return FakeTest(S, "BM"); }

// A reader that insists on more data than any test file has (through the raising ReadBuffer).
inline bool FakeReadGreedy(TIEStream& S, TIEBitmap&, TIOParams&, TProgressRec&, TIEReadExtra&) {
    ++FakeState().Reads;
    std::vector<uint8_t> Buf(1 << 16);
    S.ReadBuffer(Buf.data(), Buf.size());
    return true;
}

// The real descriptors (names, extensions, detection order, stream headers) with every codec
// taken out, and the fake ones above put in for BMP, JPEG, TIFF and PCX.
inline std::span<const TIECodecEntry> FakeCodecs() {
    static const std::vector<TIECodecEntry> Table = [] {
        std::vector<TIECodecEntry> T(IEBuiltInFormats().begin(), IEBuiltInFormats().end());
        for (TIECodecEntry& E : T) {
            E.Read = nullptr;
            E.Write = nullptr;
            E.Test = nullptr;
            auto Put = [&E](TIEReadFunction Read, TIEWriteFunction Write, TIETestFunction Test) {
                E.Read = Read;
                E.Write = Write;
                E.Test = Test;
            };
            if (E.FileType == ioBMP) Put(FakeReadBmp, FakeWriteBmp, FakeTestBmp);
            if (E.FileType == ioJPEG) Put(FakeReadJpeg, FakeWriteJpeg, FakeTestJpeg);
            if (E.FileType == ioTIFF) Put(FakeReadBmp, FakeWriteBmp, nullptr);
            if (E.FileType == ioPCX) Put(FakeReadGreedy, FakeWriteBmp, nullptr);
        }
        return T;
    }();
    return Table;
}

// Bytes of a fake file: W x H grey ramp, optional mask. Signature "BM" or "\xFF\xD8".
inline std::vector<uint8_t> FakeFile(const char* Sig, int W, int H, int DpiX = 96, int DpiY = 96,
                                     bool Mask = false) {
    std::vector<uint8_t> F = {uint8_t(Sig[0]), uint8_t(Sig[1]), uint8_t(W),
                              uint8_t(W >> 8), uint8_t(H),      uint8_t(H >> 8),
                              uint8_t(DpiX),   uint8_t(DpiY),   uint8_t(Mask)};
    for (int i = 0; i < W * H; ++i) F.push_back(uint8_t(i * 7));
    if (Mask)
        for (int i = 0; i < W * H; ++i) F.push_back(i % 2 ? 255 : 0);
    return F;
}

}  // namespace tessaly::testing
