// JPEG 2000 writing: the picture is prepared by J2000_ColorSpace and BitsPerSample, cut in
// tiles under the memory threshold, and fed to the library tile by tile.
//
// How the options map onto the library:
//   J2000_Rate      the share of the raw size to keep: compression ratio 1 / rate (rate
//                   0.95 keeps 95 %, "compression value" 5). Values at or below 0 are taken
//                   as 0.001 (ratio 1000), values of 1 or more mean no rate limit.
//   J2000_Quality   below 100: one quality layer at a target PSNR of 20 + 0.3 x quality dB
//                   (quality 1 = 20.3 dB, 99 = 49.7 dB; monotonic), in place of the rate.
//   lossless        J2000_Rate >= 1 and J2000_Quality >= 100: the reversible 5/3 wavelet
//                   and no rate limit; otherwise the irreversible 9/7 wavelet.
//   J2000_ScalableBy  ioJ2000_Rate: progression LRCP; ioJ2000_Resolution: RLCP.
//   J2000_SubSamplingH/V  with ioJ2000_YCbCr: the chroma components are sampled every 2nd
//                   column / row (2x2 averages); grey and RGB components are never subsampled.
//   J2000_ColorSpace  grey: one component of 1, 8 or 16 bits; RGB: three components of 8
//                   or 16 bits with the library's colour transform; YCbCr: three 8-bit
//                   components Y, Cb, Cr (full range), colour space sYCC.
//   alpha channel   an extra component marked as opacity (8 bits, 16 with 16-bit colour).
//   resolution levels  6, fewer for tiles under 32 pixels (a level needs 2 pixels).
#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_glue.h"
#include "image/global_settings.h"

namespace tessaly {

using namespace j2000;

namespace {

constexpr int kMaxResolutions = 6;
constexpr int64_t kMaxTiles = 65535;

int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

// One component as it is handed to the library.
struct TPlane {
    int Dx = 1, Dy = 1;
    int Prec = 8;
    bool Alpha = false;
};

uint8_t ClampByte(double V) { return uint8_t(std::clamp(std::lround(V), 0L, 255L)); }

// Y, Cb and Cr (full range) of one ie24RGB pixel.
void RgbToYcc(const TRGB& P, double Out[3]) {
    Out[0] = 0.299 * P.r + 0.587 * P.g + 0.114 * P.b;
    Out[1] = -0.168736 * P.r - 0.331264 * P.g + 0.5 * P.b + 128;
    Out[2] = 0.5 * P.r - 0.418688 * P.g - 0.081312 * P.b + 128;
}

}  // namespace

TJ2000TileSize J2000TileSize(int Width, int Height, int Channels, int64_t Threshold) {
    const int64_t W = std::max(Width, 1), H = std::max(Height, 1);
    const int64_t PerPixel = int64_t(std::max(Channels, 1)) * 4;
    if (Threshold <= 0 || W * H * PerPixel <= Threshold) return {int(W), int(H)};
    int64_t TW = W, TH = H;
    for (int64_t n = 2;; ++n) {
        TW = std::max<int64_t>(W / n, 1);
        TH = std::max<int64_t>(H / n, 1);
        if (TW * TH * PerPixel < Threshold || (TW == 1 && TH == 1)) break;
    }
    // A code stream holds at most 65535 tiles.
    if (CeilDiv(W, TW) * CeilDiv(H, TH) > kMaxTiles) {
        TW = std::max(TW, CeilDiv(W, 255));
        TH = std::max(TH, CeilDiv(H, 255));
    }
    if (TW % 2) ++TW;
    if (TH % 2) ++TH;
    return {int(TW), int(TH)};
}

namespace {

// One JPEG 2000 file being written: the picture converted for the colour space and depth,
// its components planned, the encoder set up, then the picture fed tile by tile. Each step
// fails through IEFail and returns false.
class TJ2000Writer {
  public:
    TJ2000Writer(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)
        : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress) {}

    bool Write(TJ2000Form Form);

  private:
    bool PreparePicture();
    void PlanComponents();
    void PlanTiles();
    void SetEncoderParameters();
    bool CreateImage();
    bool StartEncoder(TJ2000Form Form);
    bool LayOutTile(int X0, int Y0, int X1, int Y1);
    void FillRow(int Y, int X0, int X1, int Y0);
    void FillChroma(int Y, int X0, int X1, int Y0);
    void FillAlpha(int Y, int X0, int X1, int Y0);
    bool WriteTiles();
    bool FinishEncoder();

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;

    int fW = 0, fH = 0;
    TIEPixelFormat fTarget = ienull;
    TIEBitmap fConverted;
    const TIEBitmap* fPic = nullptr;
    const TIEBitmap* fAlphaPic = nullptr;
    std::vector<TPlane> fPlanes;
    int fColourPlanes = 0;
    OPJ_COLOR_SPACE fColourSpace = OPJ_CLRSPC_SRGB;
    TJ2000TileSize fTile{};
    int fResolutions = 1;
    opj_cparameters_t fP{};
    TImagePtr fImage;
    TJ2000Context fCtx;
    TCodecPtr fCodec;
    TStreamPtr fOut;
    // One tile's components one after the other, 1 byte per sample up to 8 bits, else 2.
    std::vector<uint8_t> fData;
    std::vector<size_t> fOffsets;
};

// The picture converted by colour space and depth: grey of 1, 8 or 16 bits, 24- or 48-bit
// colour, or 24-bit colour for YCbCr.
bool TJ2000Writer::PreparePicture() {
    if (fBitmap.IsEmpty() || fBitmap.Width() <= 0 || fBitmap.Height() <= 0)
        return IEFail(fProgress, "JPEG 2000: empty picture");
    fW = fBitmap.Width(), fH = fBitmap.Height();
    const int Bits = fParams.BitsPerSample;
    const TIOJ2000ColorSpace Space = fParams.J2000_ColorSpace;
    fTarget = fBitmap.PixelFormat();
    if (Space == ioJ2000_GRAYLEV) {
        if (fTarget != ie1g && fTarget != ie8g && fTarget != ie16g) {
            if (Bits > 16) return IEFail(fProgress, "JPEG 2000: ", Bits, " bits per sample");
            fTarget = Bits == 1 ? ie1g : Bits <= 8 ? ie8g : ie16g;
        }
    } else if (Space == ioJ2000_YCbCr) {
        fTarget = ie24RGB;
    } else {
        if (fTarget != ie24RGB && fTarget != ie48RGB) {
            if (Bits > 16) return IEFail(fProgress, "JPEG 2000: ", Bits, " bits per sample");
            fTarget = Bits <= 8 ? ie24RGB : ie48RGB;
        }
    }
    fPic = &fBitmap;
    if (fTarget != fBitmap.PixelFormat()) {
        fConverted.AssignImage(fBitmap);
        fConverted.SetPixelFormat(fTarget);
        if (fConverted.PixelFormat() != fTarget)
            return IEFail(fProgress, "JPEG 2000: cannot convert the picture to ",
                          PixelFormatName(fTarget));
        fPic = &fConverted;
    }
    fAlphaPic = fBitmap.GetAlphaChannelOpt();
    return true;
}

void TJ2000Writer::PlanComponents() {
    if (fTarget == ie1g || fTarget == ie8g || fTarget == ie16g) {
        fPlanes.push_back({1, 1, fTarget == ie1g ? 1 : fTarget == ie8g ? 8 : 16, false});
        fColourSpace = OPJ_CLRSPC_GRAY;
    } else {
        const int Prec = fTarget == ie48RGB ? 16 : 8;
        const bool Ycc = fParams.J2000_ColorSpace == ioJ2000_YCbCr;
        const int Sx = Ycc && fParams.J2000_SubSamplingH == 2 ? 2 : 1;
        const int Sy = Ycc && fParams.J2000_SubSamplingV == 2 ? 2 : 1;
        fPlanes.push_back({1, 1, Prec, false});
        fPlanes.push_back({Sx, Sy, Prec, false});
        fPlanes.push_back({Sx, Sy, Prec, false});
        fColourSpace = Ycc ? OPJ_CLRSPC_SYCC : OPJ_CLRSPC_SRGB;
    }
    fColourPlanes = int(fPlanes.size());
    if (fAlphaPic) fPlanes.push_back({1, 1, fPlanes[0].Prec == 16 ? 16 : 8, true});
}

// Tiles, and as many resolution levels as the smallest component tile allows.
void TJ2000Writer::PlanTiles() {
    fTile =
        J2000TileSize(fW, fH, int(fPlanes.size()), IEGlobalSettings().JPEG2000SliceMemoryThreshold);
    int64_t Smallest = INT64_MAX;
    for (const TPlane& P : fPlanes)
        Smallest = std::min({Smallest, CeilDiv(std::min(fTile.Width, fW), P.Dx),
                             CeilDiv(std::min(fTile.Height, fH), P.Dy)});
    fResolutions = 1;
    while (fResolutions < kMaxResolutions && (Smallest >> fResolutions) > 0) ++fResolutions;
}

void TJ2000Writer::SetEncoderParameters() {
    opj_cparameters_t& P = fP;
    opj_set_default_encoder_parameters(&P);
    P.numresolution = fResolutions;
    P.tile_size_on = OPJ_TRUE;
    P.cp_tx0 = 0;
    P.cp_ty0 = 0;
    P.cp_tdx = fTile.Width;
    P.cp_tdy = fTile.Height;
    P.prog_order = fParams.J2000_ScalableBy == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
    P.tcp_mct = (fColourSpace == OPJ_CLRSPC_SRGB && fColourPlanes == 3) ? 1 : 0;
    const double Quality = std::isnan(fParams.J2000_Quality) ? 100.0 : fParams.J2000_Quality;
    double Rate = std::isnan(fParams.J2000_Rate) ? 1.0 : fParams.J2000_Rate;
    const bool Lossless = Rate >= 1 && Quality >= 100;
    P.irreversible = Lossless ? 0 : 1;
    P.tcp_numlayers = 1;
    if (Quality < 100) {
        P.cp_fixed_quality = 1;
        P.tcp_distoratio[0] = float(20 + 0.3 * std::clamp(Quality, 1.0, 100.0));
    } else {
        P.cp_disto_alloc = 1;
        Rate = std::clamp(Rate, 0.001, 1.0);
        P.tcp_rates[0] = Lossless ? 0.0f : float(1.0 / Rate);
    }
}

bool TJ2000Writer::CreateImage() {
    const int N = int(fPlanes.size());
    std::vector<opj_image_cmptparm_t> Parms(static_cast<size_t>(N));
    for (int c = 0; c < N; ++c) {
        opj_image_cmptparm_t& C = Parms[size_t(c)];
        C = {};
        C.dx = uint32_t(fPlanes[size_t(c)].Dx);
        C.dy = uint32_t(fPlanes[size_t(c)].Dy);
        C.w = uint32_t(CeilDiv(fW, C.dx));
        C.h = uint32_t(CeilDiv(fH, C.dy));
        C.prec = uint32_t(fPlanes[size_t(c)].Prec);
        C.sgnd = 0;
    }
    fImage.reset(opj_image_tile_create(uint32_t(N), Parms.data(), fColourSpace));
    if (!fImage) return IEFail(fProgress, "JPEG 2000: the library cannot make the image");
    fImage->x0 = 0;
    fImage->y0 = 0;
    fImage->x1 = uint32_t(fW);
    fImage->y1 = uint32_t(fH);
    for (int c = 0; c < N; ++c) fImage->comps[c].alpha = fPlanes[size_t(c)].Alpha ? 1 : 0;
    return true;
}

bool TJ2000Writer::StartEncoder(TJ2000Form Form) {
    fCtx.Stream = &fStream;
    fCtx.Base = fStream.Position();
    fCodec.reset(opj_create_compress(Form == TJ2000Form::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!fCodec) return IEFail(fProgress, "JPEG 2000: the library cannot make an encoder");
    SetHandlers(fCodec.get(), fCtx);
    if (!opj_setup_encoder(fCodec.get(), &fP, fImage.get()))
        return IEFail(fProgress, "JPEG 2000 encoder set-up: ", fCtx.Error);
    fOut = MakeStream(fCtx, false);
    if (!fOut) return IEFail(fProgress, "JPEG 2000: the library cannot make a stream");
    const bool Ok = opj_start_compress(fCodec.get(), fImage.get(), fOut.get());
    RethrowStreamError(fCtx);
    if (!Ok) return IEFail(fProgress, "JPEG 2000 encoder start: ", fCtx.Error);
    return true;
}

// Where each component of the tile X0..X1 x Y0..Y1 starts in the tile's data, and the data
// cleared.
bool TJ2000Writer::LayOutTile(int X0, int Y0, int X1, int Y1) {
    fOffsets.clear();
    size_t Total = 0;
    for (const TPlane& Pl : fPlanes) {
        fOffsets.push_back(Total);
        const int64_t CW = CeilDiv(X1, Pl.Dx) - CeilDiv(X0, Pl.Dx);
        const int64_t CH = CeilDiv(Y1, Pl.Dy) - CeilDiv(Y0, Pl.Dy);
        Total += size_t(CW * CH * (Pl.Prec > 8 ? 2 : 1));
    }
    if (Total > UINT32_MAX)
        return IEFail(fProgress, "JPEG 2000: tile of ", Total,
                      " bytes; lower the memory threshold");
    fData.assign(Total, 0);
    return true;
}

// Row Y's colour samples from X0 to X1 into the tile whose first row is Y0.
void TJ2000Writer::FillRow(int Y, int X0, int X1, int Y0) {
    const uint8_t* Row = fPic->GetScanLine(Y);
    const size_t Col = size_t(X1 - X0), Line = size_t(Y - Y0);
    if (fTarget == ie1g) {
        uint8_t* D = fData.data() + Line * Col;
        for (int x = X0; x < X1; ++x) D[x - X0] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (fTarget == ie8g) {
        std::copy(Row + X0, Row + X1, fData.data() + Line * Col);
    } else if (fTarget == ie16g) {
        auto* D = reinterpret_cast<uint16_t*>(fData.data()) + Line * Col;
        const auto* S = reinterpret_cast<const uint16_t*>(Row);
        std::copy(S + X0, S + X1, D);
    } else if (fTarget == ie48RGB) {
        const auto* S = reinterpret_cast<const TRGB48*>(Row);
        for (int c = 0; c < 3; ++c) {
            auto* D = reinterpret_cast<uint16_t*>(fData.data() + fOffsets[size_t(c)]) + Line * Col;
            for (int x = X0; x < X1; ++x) D[x - X0] = c == 0 ? S[x].r : c == 1 ? S[x].g : S[x].b;
        }
    } else if (fColourSpace == OPJ_CLRSPC_SRGB) {
        const auto* S = reinterpret_cast<const TRGB*>(Row);
        uint8_t* D[3] = {fData.data() + fOffsets[0] + Line * Col,
                         fData.data() + fOffsets[1] + Line * Col,
                         fData.data() + fOffsets[2] + Line * Col};
        for (int x = X0; x < X1; ++x) {
            D[0][x - X0] = S[x].r;
            D[1][x - X0] = S[x].g;
            D[2][x - X0] = S[x].b;
        }
    } else {
        // YCbCr: luma per pixel; chroma once per block of Dx x Dy pixels.
        const auto* S = reinterpret_cast<const TRGB*>(Row);
        uint8_t* Luma = fData.data() + fOffsets[0] + Line * Col;
        for (int x = X0; x < X1; ++x) {
            double Ycc[3];
            RgbToYcc(S[x], Ycc);
            Luma[x - X0] = ClampByte(Ycc[0]);
        }
        FillChroma(Y, X0, X1, Y0);
    }
}

// The chroma samples whose block starts on row Y: each the average of its Dx x Dy pixels.
void TJ2000Writer::FillChroma(int Y, int X0, int X1, int Y0) {
    const TPlane& Ch = fPlanes[1];
    if (Y % Ch.Dy != 0) return;
    const int64_t CW = CeilDiv(X1, Ch.Dx) - CeilDiv(X0, Ch.Dx);
    const int64_t CRow = Y / Ch.Dy - CeilDiv(Y0, Ch.Dy);
    for (int64_t cx = 0; cx < CW; ++cx) {
        double Sum[2] = {0, 0};
        int Count = 0;
        const int64_t PX = (CeilDiv(X0, Ch.Dx) + cx) * Ch.Dx;
        for (int dy = 0; dy < Ch.Dy && Y + dy < fH; ++dy) {
            const auto* R = reinterpret_cast<const TRGB*>(fPic->GetScanLine(Y + dy));
            for (int dx = 0; dx < Ch.Dx && PX + dx < fW; ++dx) {
                double Ycc[3];
                RgbToYcc(R[PX + dx], Ycc);
                Sum[0] += Ycc[1];
                Sum[1] += Ycc[2];
                ++Count;
            }
        }
        fData[fOffsets[1] + size_t(CRow * CW + cx)] = ClampByte(Sum[0] / Count);
        fData[fOffsets[2] + size_t(CRow * CW + cx)] = ClampByte(Sum[1] / Count);
    }
}

// Row Y's opacity, widened to 16 bits beside 16-bit colour.
void TJ2000Writer::FillAlpha(int Y, int X0, int X1, int Y0) {
    const uint8_t* A = fAlphaPic->GetScanLine(Y);
    const size_t Col = size_t(X1 - X0), Line = size_t(Y - Y0);
    const size_t Off = fOffsets[size_t(fColourPlanes)];
    if (fPlanes.back().Prec == 16) {
        auto* D = reinterpret_cast<uint16_t*>(fData.data() + Off) + Line * Col;
        for (int x = X0; x < X1; ++x) D[x - X0] = uint16_t(A[x] * 257);
    } else {
        std::copy(A + X0, A + X1, fData.data() + Off + Line * Col);
    }
}

bool TJ2000Writer::WriteTiles() {
    const int64_t TilesX = CeilDiv(fW, fTile.Width), TilesY = CeilDiv(fH, fTile.Height);
    fProgress.Begin(TilesX * int64_t(fH));  // every row once per tile column
    for (int64_t t = 0; t < TilesX * TilesY && !fProgress.Aborting; ++t) {
        const int X0 = int((t % TilesX) * fTile.Width), Y0 = int((t / TilesX) * fTile.Height);
        const int X1 = std::min(fW, X0 + fTile.Width), Y1 = std::min(fH, Y0 + fTile.Height);
        if (!LayOutTile(X0, Y0, X1, Y1)) return false;
        for (int y = Y0; y < Y1 && !fProgress.Aborting; ++y) {
            FillRow(y, X0, X1, Y0);
            if (fAlphaPic) FillAlpha(y, X0, X1, Y0);
            fProgress.Step();
        }
        if (fProgress.Aborting) break;
        const bool Ok = opj_write_tile(fCodec.get(), uint32_t(t), fData.data(),
                                       uint32_t(fData.size()), fOut.get());
        RethrowStreamError(fCtx);
        if (!Ok) return IEFail(fProgress, "JPEG 2000 tile ", t, ": ", fCtx.Error);
    }
    return !fProgress.Aborting;
}

bool TJ2000Writer::FinishEncoder() {
    const bool Ok = opj_end_compress(fCodec.get(), fOut.get());
    RethrowStreamError(fCtx);
    if (!Ok) return IEFail(fProgress, "JPEG 2000 encoder end: ", fCtx.Error);
    return true;
}

bool TJ2000Writer::Write(TJ2000Form Form) {
    if (!PreparePicture()) return false;
    PlanComponents();
    PlanTiles();
    SetEncoderParameters();
    return CreateImage() && StartEncoder(Form) && WriteTiles() && FinishEncoder();
}

}  // namespace

bool IEWriteJ2000(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                  TJ2000Form Form) {
    return TJ2000Writer(Stream, Bitmap, Params, Progress).Write(Form);
}

bool IEWriteJP2Entry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress) {
    return IEWriteJ2000(Stream, Bitmap, Params, Progress, TJ2000Form::JP2);
}

bool IEWriteJ2KEntry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress) {
    return IEWriteJ2000(Stream, Bitmap, Params, Progress, TJ2000Form::CodeStream);
}

}  // namespace tessaly
