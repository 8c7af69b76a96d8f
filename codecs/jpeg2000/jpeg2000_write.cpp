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

bool IEWriteJ2000(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                  TJ2000Form Form) {
    if (Bitmap.IsEmpty() || Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
        return IEFail(Progress, "JPEG 2000: empty picture");
    const int W = Bitmap.Width(), H = Bitmap.Height();
    const int Bits = Params.BitsPerSample;

    // Picture preparation by colour space and depth.
    const TIOJ2000ColorSpace Space = Params.J2000_ColorSpace;
    TIEPixelFormat Target = Bitmap.PixelFormat();
    if (Space == ioJ2000_GRAYLEV) {
        if (Target != ie1g && Target != ie8g && Target != ie16g) {
            if (Bits > 16) return IEFail(Progress, "JPEG 2000: ", Bits, " bits per sample");
            Target = Bits == 1 ? ie1g : Bits <= 8 ? ie8g : ie16g;
        }
    } else if (Space == ioJ2000_YCbCr) {
        Target = ie24RGB;
    } else {
        if (Target != ie24RGB && Target != ie48RGB) {
            if (Bits > 16) return IEFail(Progress, "JPEG 2000: ", Bits, " bits per sample");
            Target = Bits <= 8 ? ie24RGB : ie48RGB;
        }
    }
    TIEBitmap Converted;
    const TIEBitmap* Pic = &Bitmap;
    if (Target != Bitmap.PixelFormat()) {
        Converted.AssignImage(Bitmap);
        Converted.SetPixelFormat(Target);
        if (Converted.PixelFormat() != Target)
            return IEFail(Progress, "JPEG 2000: cannot convert the picture to ",
                          PixelFormatName(Target));
        Pic = &Converted;
    }
    const TIEBitmap* AlphaPic = Bitmap.GetAlphaChannelOpt();

    // The components.
    std::vector<TPlane> Planes;
    OPJ_COLOR_SPACE ColourSpace = OPJ_CLRSPC_SRGB;
    if (Target == ie1g || Target == ie8g || Target == ie16g) {
        Planes.push_back({1, 1, Target == ie1g ? 1 : Target == ie8g ? 8 : 16, false});
        ColourSpace = OPJ_CLRSPC_GRAY;
    } else {
        const int Prec = Target == ie48RGB ? 16 : 8;
        const bool Ycc = Space == ioJ2000_YCbCr;
        const int Sx = Ycc && Params.J2000_SubSamplingH == 2 ? 2 : 1;
        const int Sy = Ycc && Params.J2000_SubSamplingV == 2 ? 2 : 1;
        Planes.push_back({1, 1, Prec, false});
        Planes.push_back({Sx, Sy, Prec, false});
        Planes.push_back({Sx, Sy, Prec, false});
        ColourSpace = Ycc ? OPJ_CLRSPC_SYCC : OPJ_CLRSPC_SRGB;
    }
    const int ColourPlanes = int(Planes.size());
    if (AlphaPic) Planes.push_back({1, 1, Planes[0].Prec == 16 ? 16 : 8, true});
    const int N = int(Planes.size());

    // Tiles, and as many resolution levels as the smallest component tile allows.
    const TJ2000TileSize Tile =
        J2000TileSize(W, H, N, IEGlobalSettings().JPEG2000SliceMemoryThreshold);
    int64_t Smallest = INT64_MAX;
    for (const TPlane& P : Planes)
        Smallest = std::min({Smallest, CeilDiv(std::min(Tile.Width, W), P.Dx),
                             CeilDiv(std::min(Tile.Height, H), P.Dy)});
    int Resolutions = 1;
    while (Resolutions < kMaxResolutions && (Smallest >> Resolutions) > 0) ++Resolutions;

    opj_cparameters_t P;
    opj_set_default_encoder_parameters(&P);
    P.numresolution = Resolutions;
    P.tile_size_on = OPJ_TRUE;
    P.cp_tx0 = 0;
    P.cp_ty0 = 0;
    P.cp_tdx = Tile.Width;
    P.cp_tdy = Tile.Height;
    P.prog_order = Params.J2000_ScalableBy == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
    P.tcp_mct = (ColourSpace == OPJ_CLRSPC_SRGB && ColourPlanes == 3) ? 1 : 0;
    const double Quality = std::isnan(Params.J2000_Quality) ? 100.0 : Params.J2000_Quality;
    double Rate = std::isnan(Params.J2000_Rate) ? 1.0 : Params.J2000_Rate;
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

    std::vector<opj_image_cmptparm_t> Parms(static_cast<size_t>(N));
    for (int c = 0; c < N; ++c) {
        opj_image_cmptparm_t& C = Parms[size_t(c)];
        C = {};
        C.dx = uint32_t(Planes[size_t(c)].Dx);
        C.dy = uint32_t(Planes[size_t(c)].Dy);
        C.w = uint32_t(CeilDiv(W, C.dx));
        C.h = uint32_t(CeilDiv(H, C.dy));
        C.prec = uint32_t(Planes[size_t(c)].Prec);
        C.sgnd = 0;
    }
    TImagePtr Image(opj_image_tile_create(uint32_t(N), Parms.data(), ColourSpace));
    if (!Image) return IEFail(Progress, "JPEG 2000: the library cannot make the image");
    Image->x0 = 0;
    Image->y0 = 0;
    Image->x1 = uint32_t(W);
    Image->y1 = uint32_t(H);
    for (int c = 0; c < N; ++c) Image->comps[c].alpha = Planes[size_t(c)].Alpha ? 1 : 0;

    TJ2000Context Ctx;
    Ctx.Stream = &Stream;
    Ctx.Base = Stream.Position();
    TCodecPtr Codec(opj_create_compress(Form == TJ2000Form::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!Codec) return IEFail(Progress, "JPEG 2000: the library cannot make an encoder");
    SetHandlers(Codec.get(), Ctx);
    if (!opj_setup_encoder(Codec.get(), &P, Image.get()))
        return IEFail(Progress, "JPEG 2000 encoder set-up: ", Ctx.Error);
    TStreamPtr Out = MakeStream(Ctx, false);
    if (!Out) return IEFail(Progress, "JPEG 2000: the library cannot make a stream");
    bool Ok = opj_start_compress(Codec.get(), Image.get(), Out.get());
    RethrowStreamError(Ctx);
    if (!Ok) return IEFail(Progress, "JPEG 2000 encoder start: ", Ctx.Error);

    const int64_t TilesX = CeilDiv(W, Tile.Width), TilesY = CeilDiv(H, Tile.Height);
    Progress.Begin(TilesX * int64_t(H));  // every row once per tile column
    std::vector<uint8_t> Data;
    for (int64_t t = 0; t < TilesX * TilesY && !Progress.Aborting; ++t) {
        const int X0 = int((t % TilesX) * Tile.Width), Y0 = int((t / TilesX) * Tile.Height);
        const int X1 = std::min(W, X0 + Tile.Width), Y1 = std::min(H, Y0 + Tile.Height);
        // The tile's components one after the other, 1 byte per sample up to 8 bits, else 2.
        std::vector<size_t> Offsets;
        size_t Total = 0;
        for (const TPlane& Pl : Planes) {
            Offsets.push_back(Total);
            const int64_t CW = CeilDiv(X1, Pl.Dx) - CeilDiv(X0, Pl.Dx);
            const int64_t CH = CeilDiv(Y1, Pl.Dy) - CeilDiv(Y0, Pl.Dy);
            Total += size_t(CW * CH * (Pl.Prec > 8 ? 2 : 1));
        }
        if (Total > UINT32_MAX)
            return IEFail(Progress, "JPEG 2000: tile of ", Total,
                          " bytes; lower the memory threshold");
        Data.assign(Total, 0);
        for (int y = Y0; y < Y1 && !Progress.Aborting; ++y) {
            const uint8_t* Row = Pic->GetScanLine(y);
            const size_t Col = size_t(X1 - X0), Line = size_t(y - Y0);
            if (Target == ie1g) {
                uint8_t* D = Data.data() + Line * Col;
                for (int x = X0; x < X1; ++x) D[x - X0] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
            } else if (Target == ie8g) {
                std::copy(Row + X0, Row + X1, Data.data() + Line * Col);
            } else if (Target == ie16g) {
                auto* D = reinterpret_cast<uint16_t*>(Data.data()) + Line * Col;
                const auto* S = reinterpret_cast<const uint16_t*>(Row);
                std::copy(S + X0, S + X1, D);
            } else if (Target == ie48RGB) {
                const auto* S = reinterpret_cast<const TRGB48*>(Row);
                for (int c = 0; c < 3; ++c) {
                    auto* D =
                        reinterpret_cast<uint16_t*>(Data.data() + Offsets[size_t(c)]) + Line * Col;
                    for (int x = X0; x < X1; ++x)
                        D[x - X0] = c == 0 ? S[x].r : c == 1 ? S[x].g : S[x].b;
                }
            } else if (ColourSpace == OPJ_CLRSPC_SRGB) {
                const auto* S = reinterpret_cast<const TRGB*>(Row);
                uint8_t* D[3] = {Data.data() + Offsets[0] + Line * Col,
                                 Data.data() + Offsets[1] + Line * Col,
                                 Data.data() + Offsets[2] + Line * Col};
                for (int x = X0; x < X1; ++x) {
                    D[0][x - X0] = S[x].r;
                    D[1][x - X0] = S[x].g;
                    D[2][x - X0] = S[x].b;
                }
            } else {
                // YCbCr: luma per pixel; chroma once per block of Dx x Dy pixels, averaged.
                const auto* S = reinterpret_cast<const TRGB*>(Row);
                uint8_t* Luma = Data.data() + Offsets[0] + Line * Col;
                for (int x = X0; x < X1; ++x) {
                    double Ycc[3];
                    RgbToYcc(S[x], Ycc);
                    Luma[x - X0] = ClampByte(Ycc[0]);
                }
                const TPlane& Ch = Planes[1];
                if (y % Ch.Dy == 0) {
                    const int64_t CW = CeilDiv(X1, Ch.Dx) - CeilDiv(X0, Ch.Dx);
                    const int64_t CRow = y / Ch.Dy - CeilDiv(Y0, Ch.Dy);
                    for (int64_t cx = 0; cx < CW; ++cx) {
                        double Sum[2] = {0, 0};
                        int Count = 0;
                        const int64_t PX = (CeilDiv(X0, Ch.Dx) + cx) * Ch.Dx;
                        for (int dy = 0; dy < Ch.Dy && y + dy < H; ++dy) {
                            const auto* R = reinterpret_cast<const TRGB*>(Pic->GetScanLine(y + dy));
                            for (int dx = 0; dx < Ch.Dx && PX + dx < W; ++dx) {
                                double Ycc[3];
                                RgbToYcc(R[PX + dx], Ycc);
                                Sum[0] += Ycc[1];
                                Sum[1] += Ycc[2];
                                ++Count;
                            }
                        }
                        Data[Offsets[1] + size_t(CRow * CW + cx)] = ClampByte(Sum[0] / Count);
                        Data[Offsets[2] + size_t(CRow * CW + cx)] = ClampByte(Sum[1] / Count);
                    }
                }
            }
            if (AlphaPic) {
                const uint8_t* A = AlphaPic->GetScanLine(y);
                const size_t Off = Offsets[size_t(ColourPlanes)];
                if (Planes.back().Prec == 16) {
                    auto* D = reinterpret_cast<uint16_t*>(Data.data() + Off) + Line * Col;
                    for (int x = X0; x < X1; ++x) D[x - X0] = uint16_t(A[x] * 257);
                } else {
                    std::copy(A + X0, A + X1, Data.data() + Off + Line * Col);
                }
            }
            Progress.Step();
        }
        if (Progress.Aborting) break;
        Ok =
            opj_write_tile(Codec.get(), uint32_t(t), Data.data(), uint32_t(Data.size()), Out.get());
        RethrowStreamError(Ctx);
        if (!Ok) return IEFail(Progress, "JPEG 2000 tile ", t, ": ", Ctx.Error);
    }
    if (Progress.Aborting) return false;
    Ok = opj_end_compress(Codec.get(), Out.get());
    RethrowStreamError(Ctx);
    if (!Ok) return IEFail(Progress, "JPEG 2000 encoder end: ", Ctx.Error);
    return true;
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
