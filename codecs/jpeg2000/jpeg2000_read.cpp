// JPEG 2000 reading: the header through the library, the checks, then the decode in
// horizontal slices, each converted row by row into the picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <lcms2.h>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_glue.h"
#include "codecs/jpeg2000/jpeg2000_limits.h"
#include "image/global_settings.h"
#include "io/byte_reader.h"
#include "io/row_sink.h"

namespace tessaly {

using namespace j2000;

namespace {

constexpr uint8_t kJP2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

int64_t CeilDivPow2(int64_t Value, int Power) {
    return (Value + (int64_t(1) << Power) - 1) >> Power;
}
int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

// One open decoder: the library's codec, its stream and the image header it read.
struct TDecoder {
    TJ2000Context Ctx;
    TCodecPtr Codec;
    TStreamPtr Input;
    TImagePtr Image;
};

// Opens a decoder on the data at Base and reads the main header. Fails through IEFail.
bool OpenDecoder(TIEStream& Stream, int64_t Base, TJ2000Form Form, TDecoder& D,
                 TProgressRec& Progress) {
    Stream.Seek(Base, soBeginning);
    D.Ctx.Stream = &Stream;
    D.Ctx.Base = Base;
    D.Codec.reset(opj_create_decompress(Form == TJ2000Form::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!D.Codec) return IEFail(Progress, "JPEG 2000: the library cannot make a decoder");
    SetHandlers(D.Codec.get(), D.Ctx);
    opj_dparameters_t P;
    opj_set_default_decoder_parameters(&P);
    if (!opj_setup_decoder(D.Codec.get(), &P))
        return IEFail(Progress, "JPEG 2000: decoder set-up: ", D.Ctx.Error);
    D.Input = MakeStream(D.Ctx, true);
    if (!D.Input) return IEFail(Progress, "JPEG 2000: the library cannot make a stream");
    opj_image_t* Image = nullptr;
    const bool Ok = opj_read_header(D.Input.get(), D.Codec.get(), &Image);
    D.Image.reset(Image);
    RethrowStreamError(D.Ctx);
    if (!Ok || !D.Image)
        return IEFail(Progress,
                      "JPEG 2000 header: ", D.Ctx.Error.empty() ? "not readable" : D.Ctx.Error);
    return true;
}

// The smallest resolution count over the components of the main header (0 when unknown).
int ResolutionCount(opj_codec_t* Codec, int Components) {
    opj_codestream_info_v2_t* Info = opj_get_cstr_info(Codec);
    if (!Info) return 0;
    int Count = 0;
    const opj_tile_info_v2_t& T = Info->m_default_tile_info;
    if (T.tccp_info && Info->nbcomps > 0) {
        Count = int(T.tccp_info[0].numresolutions);
        for (uint32_t c = 1; c < Info->nbcomps && c < uint32_t(Components); ++c)
            Count = std::min(Count, int(T.tccp_info[c].numresolutions));
    }
    opj_destroy_cstr_info(&Info);
    return Count;
}

enum class TModel : uint8_t { Grey, RGB, YCC, CMYK, Lab };

// How the components become a picture.
struct TLayout {
    TModel Model = TModel::RGB;
    int Colour[4] = {0, 1, 2, 3};  // component of grey / red, green, blue / C, M, Y, K
    int Alpha = -1;                // alpha component, -1 when none
    int ColourCount = 0;           // components that are not alpha
    TIEPixelFormat Format = ie24RGB;
};

// Chooses the colour model from the library's colour space and the components; false with
// the reason for colour spaces that cannot be converted.
bool ChooseLayout(const opj_image_t& Img, bool Native, TLayout& L, std::string& Why) {
    const int N = int(Img.numcomps);
    for (int c = 0; c < N; ++c)
        if (Img.comps[c].alpha) {
            L.Alpha = c;
            break;
        }
    if (L.Alpha < 0) {
        // Without a channel definition: a second component of grey and a fourth of colour
        // are opacity, as other readers take them.
        if (N == 2 && Img.color_space != OPJ_CLRSPC_SYCC) L.Alpha = 1;
        if (N == 4 && Img.color_space != OPJ_CLRSPC_CMYK) L.Alpha = 3;
    }
    int k = 0;
    for (int c = 0; c < N && k < 4; ++c)
        if (c != L.Alpha) L.Colour[k++] = c;
    L.ColourCount = k;
    // CIELab: the library hands the colour box's parameters over in place of a profile
    // (nine 32-bit words, the profile length 0).
    if (Img.icc_profile_buf && Img.icc_profile_len == 0) {
        if (k < 3) {
            Why = "CIELab colour space with " + std::to_string(k) + " components";
            return false;
        }
        L.Model = TModel::Lab;
        L.Format = ie24RGB;
        return true;
    }
    switch (Img.color_space) {
        case OPJ_CLRSPC_EYCC:
            Why = "e-YCC colour space is not supported";
            return false;
        case OPJ_CLRSPC_CMYK:
            if (k < 4) {
                Why = "CMYK colour space with " + std::to_string(k) + " components";
                return false;
            }
            L.Model = TModel::CMYK;
            break;
        case OPJ_CLRSPC_GRAY:
            L.Model = TModel::Grey;
            break;
        case OPJ_CLRSPC_SYCC:
            if (k < 3) {
                Why = "YCC colour space with " + std::to_string(k) + " components";
                return false;
            }
            L.Model = TModel::YCC;
            break;
        case OPJ_CLRSPC_SRGB:
            L.Model = k >= 3 ? TModel::RGB : TModel::Grey;
            break;
        default:
            // Unspecified: three components whose second and third are sampled more coarsely
            // than the first are YCC (4:2:2, 4:2:0), as reference decoders take them.
            if (k >= 3) {
                const opj_image_comp_t &C0 = Img.comps[L.Colour[0]], &C1 = Img.comps[L.Colour[1]];
                L.Model = (C1.dx > C0.dx || C1.dy > C0.dy) ? TModel::YCC : TModel::RGB;
            } else
                L.Model = TModel::Grey;
            break;
    }
    const uint32_t Prec = Img.comps[L.Colour[0]].prec;
    if (L.Model == TModel::Grey) {
        L.Format = Prec == 1 ? ie1g : Prec == 8 ? ie8g : Prec == 16 ? ie16g : ie24RGB;
        if (Prec == 1 && L.Alpha >= 0) L.Format = ie8g;  // keep the alpha's own values apart
    } else if (L.Model == TModel::CMYK) {
        L.Format = Native ? ieCMYK : ie24RGB;
    } else {
        L.Format = (Prec == 16 && (N == 3 || N == 4)) ? ie48RGB : ie24RGB;
    }
    return true;
}

// Reads one component's samples as unsigned values of its precision.
struct TComponent {
    const int32_t* Data = nullptr;
    int64_t Width = 0, Height = 0;  // of the decoded region
    int64_t X0 = 0, Y0 = 0;         // region origin, reduced component coordinates
    int Dx = 1, Dy = 1;
    int Prec = 8;
    int32_t Offset = 0;  // added to signed samples
    int64_t Max = 255;

    void Init(const opj_image_comp_t& C, int Reduce) {
        Data = C.data;
        Width = C.w;
        Height = C.h;
        X0 = CeilDivPow2(C.x0, Reduce);
        Y0 = CeilDivPow2(C.y0, Reduce);
        Dx = int(C.dx);
        Dy = int(C.dy);
        Prec = std::clamp(int(C.prec), 1, 31);
        Offset = C.sgnd ? int32_t(1) << (Prec - 1) : 0;
        Max = (int64_t(1) << Prec) - 1;
    }
    // The row of the region that covers row Y of the picture's grid (the first component's,
    // reduced, whose samples are Dy0 reference rows apart), clamped into the region.
    const int32_t* Row(int64_t Y, int Dy0) const {
        const int64_t R = std::clamp<int64_t>(Y * Dy0 / Dy - Y0, 0, Height - 1);
        return Data + R * Width;
    }
    int64_t Column(int64_t X, int Dx0) const {
        return std::clamp<int64_t>(X * Dx0 / Dx - X0, 0, Width - 1);
    }
    int64_t Value(const int32_t* Row, int64_t Col) const {
        return std::clamp<int64_t>(int64_t(Row[Col]) + Offset, 0, Max);
    }
    // Deeper samples keep their high bits, as 16-bit pictures show theirs.
    uint8_t To8(int64_t V) const {
        if (Prec >= 8) return uint8_t(V >> (Prec - 8));
        return uint8_t((V * 255 + Max / 2) / Max);
    }
    uint16_t To16(int64_t V) const {
        if (Prec == 16) return uint16_t(V);
        return uint16_t((V * 65535 + Max / 2) / Max);
    }
};

// CIELab samples to sRGB through Little CMS: the ranges and offsets of the colour box (or
// its defaults: L 0 to 100, a over 170 and b over 200 around their offsets), the D50 Lab
// space to sRGB, perceptual; 16-bit results keep their high byte.
struct TLabToRGB {
    cmsHTRANSFORM Transform = nullptr;
    double Min[3] = {}, Scale[3] = {};
    std::vector<cmsCIELab> In;
    std::vector<uint16_t> Out;

    ~TLabToRGB() {
        if (Transform) cmsDeleteTransform(Transform);
    }
    void Init(const uint32_t* Box, const TComponent* C) {
        double R[3], O[3];
        if (Box[1] == 0x44454600) {  // "DEF": the default ranges
            R[0] = 100;
            R[1] = 170;
            R[2] = 200;
            O[0] = 0;
            O[1] = std::ldexp(1.0, C[1].Prec - 1);
            O[2] = std::ldexp(1.0, C[2].Prec - 2) + std::ldexp(1.0, C[2].Prec - 3);
        } else {
            for (int i = 0; i < 3; ++i) {
                R[i] = Box[2 + 2 * i];
                O[i] = Box[3 + 2 * i];
            }
        }
        for (int i = 0; i < 3; ++i) {
            const double Max = double(C[i].Max);
            Min[i] = -(R[i] * O[i]) / Max;
            Scale[i] = R[i] / Max;
        }
        cmsHPROFILE LabProfile = cmsCreateLab4Profile(nullptr);
        cmsHPROFILE Srgb = cmsCreate_sRGBProfile();
        if (LabProfile && Srgb)
            Transform = cmsCreateTransform(LabProfile, TYPE_Lab_DBL, Srgb, TYPE_RGB_16,
                                           INTENT_PERCEPTUAL, 0);
        if (LabProfile) cmsCloseProfile(LabProfile);
        if (Srgb) cmsCloseProfile(Srgb);
    }
    template <typename ColFn>
    void Row(const TComponent* C, const int32_t* const* Src, ColFn&& Col, int W, TRGB* Dst) {
        In.resize(size_t(W));
        Out.resize(size_t(W) * 3);
        for (int x = 0; x < W; ++x) {
            double V[3];
            for (int i = 0; i < 3; ++i)
                V[i] =
                    Min[i] + double(std::clamp<int64_t>(Src[i][Col(x, i)], 0, C[i].Max)) * Scale[i];
            In[size_t(x)] = cmsCIELab{V[0], V[1], V[2]};
        }
        if (!Transform) {
            for (int x = 0; x < W; ++x) Dst[x] = TRGB{0, 0, 0};
            return;
        }
        cmsDoTransform(Transform, In.data(), Out.data(), cmsUInt32Number(W));
        for (int x = 0; x < W; ++x)
            Dst[x] =
                CreateRGB(uint8_t(Out[3 * size_t(x)] >> 8), uint8_t(Out[3 * size_t(x) + 1] >> 8),
                          uint8_t(Out[3 * size_t(x) + 2] >> 8));
    }
};

// Full-range YCbCr of one precision to RGB of the same precision.
void YccToRgb(int64_t Y, int64_t Cb, int64_t Cr, int64_t Max, int64_t Out[3]) {
    const double Half = double((Max + 1) / 2);
    const double cb = double(Cb) - Half, cr = double(Cr) - Half;
    const double R = double(Y) + 1.402 * cr;
    const double G = double(Y) - 0.344136 * cb - 0.714136 * cr;
    const double B = double(Y) + 1.772 * cb;
    Out[0] = std::clamp<int64_t>(std::llround(R), 0, Max);
    Out[1] = std::clamp<int64_t>(std::llround(G), 0, Max);
    Out[2] = std::clamp<int64_t>(std::llround(B), 0, Max);
}

// The picture's grid: the first component's samples at the reduced resolution.
struct TGrid {
    int Reduce = 0;
    int Dx = 1, Dy = 1;                // the first component's subsampling
    int64_t OriginX = 0, OriginY = 0;  // its first sample, reduced
};

// Where converted rows go: the whole picture's rows (and its alpha channel), or a row sink's.
struct TRowTarget {
    TIEBitmap* Bitmap = nullptr;
    TIERowSink* Sink = nullptr;
    int Width = 0;

    uint8_t* Row(int Y) {
        if (!Sink) return Bitmap->GetScanLine(Y);
        int Room = 0;
        size_t Stride = 0;
        return Sink->Rows(Y, Room, Stride);
    }
    void Done(int Y) {
        if (Sink) Sink->Written(Y + 1);
    }
};

// Converts the decoded rows [FirstRow, FirstRow + Rows) of the picture from the image's
// components into Target (rows into a sink only in 24-bit colour without alpha).
void ConvertRows(const opj_image_t& Img, const TLayout& L, const TGrid& G, int FirstRow, int Rows,
                 TRowTarget& Target, TIOParams& Params, TProgressRec& Progress) {
    const int Reduce = G.Reduce;
    const int64_t OriginX = G.OriginX, OriginY = G.OriginY;
    TComponent Comp[4], Alpha;
    const int Used = L.Model == TModel::Grey ? 1 : L.Model == TModel::CMYK ? 4 : 3;
    for (int i = 0; i < Used; ++i) Comp[i].Init(Img.comps[L.Colour[i]], Reduce);
    if (L.Alpha >= 0) Alpha.Init(Img.comps[L.Alpha], Reduce);
    const int W = Target.Width;
    // Column lookups, once per slice.
    std::vector<int64_t> Cols(size_t(W) * size_t(Used + 1));
    for (int x = 0; x < W; ++x) {
        for (int i = 0; i < Used; ++i)
            Cols[size_t(x) * (Used + 1) + i] = Comp[i].Column(OriginX + x, G.Dx);
        if (L.Alpha >= 0) Cols[size_t(x) * (Used + 1) + Used] = Alpha.Column(OriginX + x, G.Dx);
    }
    auto Col = [&](int x, int i) { return Cols[size_t(x) * (Used + 1) + i]; };
    TIEBitmap* AlphaBitmap =
        L.Alpha >= 0 && Target.Bitmap ? Target.Bitmap->GetAlphaChannel() : nullptr;
    std::vector<uint8_t> Tmp(size_t(W) * 4);
    TIECMSProfiles Profiles = Params.CMSProfiles();
    const auto Convert = IEGlobalSettings().ConvertColorFunction;
    TLabToRGB Lab;
    if (L.Model == TModel::Lab)
        Lab.Init(reinterpret_cast<const uint32_t*>(Img.icc_profile_buf), Comp);

    for (int r = 0; r < Rows && !Progress.Aborting; ++r) {
        const int y = FirstRow + r;
        const int64_t RefY = OriginY + y;
        const int32_t* Src[4] = {};
        for (int i = 0; i < Used; ++i) Src[i] = Comp[i].Row(RefY, G.Dy);
        uint8_t* Line = Target.Row(y);
        switch (L.Format) {
            case ie1g: {
                std::memset(Line, 0, size_t(Target.Bitmap->RowLen()));
                for (int x = 0; x < W; ++x)
                    if (Comp[0].Value(Src[0], Col(x, 0))) Line[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            }
            case ie8g:
                for (int x = 0; x < W; ++x) Line[x] = Comp[0].To8(Comp[0].Value(Src[0], Col(x, 0)));
                break;
            case ie16g: {
                auto* Out = reinterpret_cast<uint16_t*>(Line);
                for (int x = 0; x < W; ++x) Out[x] = Comp[0].To16(Comp[0].Value(Src[0], Col(x, 0)));
                break;
            }
            case ie48RGB: {
                auto* Out = reinterpret_cast<TRGB48*>(Line);
                for (int x = 0; x < W; ++x) {
                    int64_t V[3];
                    for (int i = 0; i < 3; ++i) V[i] = Comp[i].Value(Src[i], Col(x, i));
                    if (L.Model == TModel::YCC) YccToRgb(V[0], V[1], V[2], Comp[0].Max, V);
                    Out[x] = TRGB48{Comp[0].To16(V[0]), Comp[1].To16(V[1]), Comp[2].To16(V[2])};
                }
                break;
            }
            case ieCMYK: {
                auto* Out = reinterpret_cast<TCMYK*>(Line);
                for (int x = 0; x < W; ++x) {
                    uint8_t Ink[4];
                    for (int i = 0; i < 4; ++i)
                        Ink[i] = uint8_t(255 - Comp[i].To8(Comp[i].Value(Src[i], Col(x, i))));
                    Out[x] = TCMYK{Ink[0], Ink[1], Ink[2], Ink[3]};
                }
                break;
            }
            default: {  // ie24RGB
                auto* Out = reinterpret_cast<TRGB*>(Line);
                if (L.Model == TModel::Grey) {
                    for (int x = 0; x < W; ++x) {
                        const uint8_t V = Comp[0].To8(Comp[0].Value(Src[0], Col(x, 0)));
                        Out[x] = TRGB{V, V, V};
                    }
                } else if (L.Model == TModel::Lab) {
                    Lab.Row(Comp, Src, Col, W, Out);
                } else if (L.Model == TModel::CMYK) {
                    auto* Cmyk = reinterpret_cast<TCMYK*>(Tmp.data());
                    for (int x = 0; x < W; ++x) {
                        uint8_t Ink[4];
                        for (int i = 0; i < 4; ++i)
                            Ink[i] = uint8_t(255 - Comp[i].To8(Comp[i].Value(Src[i], Col(x, i))));
                        Cmyk[x] = TCMYK{Ink[0], Ink[1], Ink[2], Ink[3]};
                    }
                    Convert(Tmp.data(), iecmsCMYK, Line, iecmsBGR, W, &Profiles);
                } else {
                    for (int x = 0; x < W; ++x) {
                        int64_t V[3];
                        for (int i = 0; i < 3; ++i) V[i] = Comp[i].Value(Src[i], Col(x, i));
                        if (L.Model == TModel::YCC) YccToRgb(V[0], V[1], V[2], Comp[0].Max, V);
                        Out[x] = CreateRGB(Comp[0].To8(V[0]), Comp[1].To8(V[1]), Comp[2].To8(V[2]));
                    }
                    // The embedded profile, when colour management is on.
                    if (!Params.InputICC.IsEmpty()) {
                        std::memcpy(Tmp.data(), Line, size_t(W) * 3);
                        Convert(Tmp.data(), iecmsBGR, Line, iecmsBGR, W, &Profiles);
                    }
                }
                break;
            }
        }
        if (AlphaBitmap) {
            const int32_t* A = Alpha.Row(RefY, G.Dy);
            uint8_t* Out = AlphaBitmap->GetScanLine(y);
            for (int x = 0; x < W; ++x) Out[x] = Alpha.To8(Alpha.Value(A, Col(x, Used)));
        }
        Target.Done(y);
        Progress.Step();
    }
}

}  // namespace

TJ2000Form J2000FormOf(TIEStream& Stream) {
    const int64_t Pos = Stream.Position();
    TJ2000Form Form = TJ2000Form::None;
    {
        TIEByteReader R(Stream, Pos, 12);
        uint8_t Head[12] = {};
        const int64_t Got = std::min<int64_t>(R.Size(), 12);
        if (R.Read(Head, Got)) {
            if (Got == 12 && std::memcmp(Head, kJP2Signature, 12) == 0)
                Form = TJ2000Form::JP2;
            else if (Got >= 4 && std::memcmp(Head, kCodeStreamStart, 4) == 0)
                Form = TJ2000Form::CodeStream;
        }
    }
    Stream.Seek(Pos, soBeginning);
    return Form;
}

int J2000AutoReduce(int StoredWidth, int StoredHeight, int WantedWidth, int WantedHeight) {
    if (WantedWidth <= 0 || WantedHeight <= 0) return 0;
    const double Ratio =
        std::min(double(StoredWidth) / WantedWidth, double(StoredHeight) / WantedHeight);
    if (!(Ratio >= 2)) return 0;
    return std::min(5, int(std::trunc(std::log2(Ratio))));
}

int J2000SliceRows(int Width, int Height, int Channels, int64_t Threshold) {
    if (Height <= 0) return 1;
    const int64_t RowBytes = int64_t(std::max(Width, 1)) * std::max(Channels, 1) * 4;
    if (Threshold <= 0 || RowBytes * Height <= Threshold) return Height;
    // Height / i for i = 2, 3, ... until the slice fits; a single row is the last resort.
    for (int64_t i = 2; i <= Height; ++i) {
        const int64_t Rows = Height / i;
        if (Rows * RowBytes < Threshold) return int(std::max<int64_t>(Rows, 1));
    }
    return 1;
}

namespace {

// One JPEG 2000 picture being read: the decoder, the first component's grid at the chosen
// reduction, and the layout of the decoded components. Large pictures are decoded in slices of
// rows, each by a fresh decoder. Each step fails through IEFail and returns false.
class TJ2000Reader {
  public:
    // Sink: where rows read into 24-bit colour without alpha may go (null for a plain load).
    TJ2000Reader(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                 TJ2000Form Form, TIERowSink* Sink)
        : fStream(Stream),
          fBitmap(Bitmap),
          fParams(Params),
          fProgress(Progress),
          fForm(Form),
          fBase(Stream.Position()),
          fSink(Sink) {}

    bool ReadHeader();
    bool PlanGrid();
    bool DescribeHeader();
    bool ReadSlices();

  private:
    bool DecodeSlice(int First, int Rows);
    bool TakeLayout(int First);
    // Rows decoded at a time: as many as the memory threshold allows.
    int SliceRows() const;
    // The whole picture's budget: the picture and the library's planes of a slice.
    bool CheckWholeBudget();
    void SetParams(const opj_image_t& Img);
    bool TakeProfile(const opj_image_t& Img);

    TIEStream& fStream;
    TIEBitmap& fBitmap;
    TIOParams& fParams;
    TProgressRec& fProgress;
    const TJ2000Form fForm;
    const int64_t fBase;
    TIERowSink* fSink;
    TDecoder D;
    // The header's layout can go to the sink: the budget counts no picture until the decoded
    // layout says whether it does.
    bool fMayStream = false;
    bool fStreamed = false;  // the rows go to fSink
    TRowTarget fTarget;

    // The main header's image area and component count (decoding changes the image's own).
    int64_t fX0 = 0, fY0 = 0, fX1 = 0, fY1 = 0;
    uint32_t fHeadComponents = 0;
    bool fHeadDeep = false;  // the first component's samples above 8 bits
    int64_t fFullW = 0, fFullH = 0;  // the image area at full resolution
    TGrid G;
    int64_t fWidth = 0, fHeight = 0;  // the picture: the first component's samples, reduced
    TLayout L;
};

// The main header, which must hold components and an image area.
bool TJ2000Reader::ReadHeader() {
    if (!J2000CheckMainHeader(fStream, fBase, fForm, fProgress)) return false;
    if (!OpenDecoder(fStream, fBase, fForm, D, fProgress)) return false;
    const opj_image_t& Head = *D.Image;
    if (Head.numcomps == 0 || !Head.comps) return IEFail(fProgress, "JPEG 2000: no components");
    if (Head.x1 <= Head.x0 || Head.y1 <= Head.y0)
        return IEFail(fProgress, "JPEG 2000: empty image area ", Head.x0, ",", Head.y0, " - ",
                      Head.x1, ",", Head.y1);
    fFullW = int64_t(Head.x1) - Head.x0, fFullH = int64_t(Head.y1) - Head.y0;
    fX0 = Head.x0, fY0 = Head.y0, fX1 = Head.x1, fY1 = Head.y1;
    fHeadComponents = Head.numcomps;
    fHeadDeep = Head.comps[0].prec > 8;
    return true;
}

// The reduction and the picture's size on the first component's grid.
bool TJ2000Reader::PlanGrid() {
    const opj_image_t& Head = *D.Image;
    // The reduction: asked for, or chosen from the wanted size; always below the number of
    // resolutions the code stream has.
    const int Resolutions = ResolutionCount(D.Codec.get(), int(Head.numcomps));
    int Reduce = fParams.J2000_Reduce;
    if (Reduce == -1) {
        Reduce = J2000AutoReduce(int(std::min<int64_t>(fFullW, INT32_MAX)),
                                 int(std::min<int64_t>(fFullH, INT32_MAX)), fParams.Width,
                                 fParams.Height);
    }
    Reduce = std::clamp(Reduce, 0, std::max(0, Resolutions - 1));
    // The picture takes the first component's samples (reference decoders do the same, so a
    // stream whose components are all subsampled keeps its sample count).
    G.Reduce = Reduce;
    G.Dx = int(Head.comps[0].dx);
    G.Dy = int(Head.comps[0].dy);
    const int64_t CX0 = CeilDiv(Head.x0, G.Dx), CY0 = CeilDiv(Head.y0, G.Dy);
    G.OriginX = CeilDivPow2(CX0, Reduce);
    G.OriginY = CeilDivPow2(CY0, Reduce);
    fWidth = CeilDivPow2(CeilDiv(Head.x1, G.Dx), Reduce) - G.OriginX;
    fHeight = CeilDivPow2(CeilDiv(Head.y1, G.Dy), Reduce) - G.OriginY;
    if (fWidth <= 0 || fHeight <= 0) return IEFail(fProgress, "JPEG 2000: empty first component");
    if (fSink) {
        TLayout Predicted;
        std::string Why;
        fMayStream = ChooseLayout(Head, fParams.NativePixelFormat, Predicted, Why) &&
                     Predicted.Format == ie24RGB && Predicted.Alpha < 0;
    }
    if (!fMayStream) return CheckWholeBudget();
    // The rows streamed: the library's 32-bit sample planes of one slice.
    const auto Planes = IESafeMul(fWidth, SliceRows(), int64_t(Head.numcomps) * 4);
    return IECheckLoadBudget(fProgress, {fWidth, fHeight, 0, Planes.value_or(INT64_MAX / 2)});
}

bool TJ2000Reader::CheckWholeBudget() {
    // The picture in RGB (16-bit samples above 8 bits) with an alpha channel when the
    // components can hold one, and the library's 32-bit sample planes of one slice.
    const int64_t Components = fHeadComponents;
    const bool Deep = fHeadDeep;
    const bool Alpha = Components == 2 || Components >= 4;
    const auto Planes = IESafeMul(fWidth, fHeight, Components * 4);
    const int64_t SliceLimit = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
    const TIELoadNeed Need{fWidth, fHeight, IEPictureBits(Deep ? ie48RGB : ie24RGB, Alpha),
                           std::min(Planes.value_or(INT64_MAX), std::max<int64_t>(SliceLimit, 0))};
    return IECheckLoadBudget(fProgress, Need);
}

int TJ2000Reader::SliceRows() const {
    return J2000SliceRows(int(fWidth), int(fHeight), int(fHeadComponents),
                          IEGlobalSettings().JPEG2000SliceMemoryThreshold);
}

// The header's fields; palette, channel definitions and colour boxes are applied by the
// library when it decodes, so the decoded image decides the layout of a full load.
void TJ2000Reader::SetParams(const opj_image_t& Img) {
    fParams.ImageCount = 1;
    fParams.BitsPerSample = int(Img.comps[L.Colour[0]].prec);
    fParams.SamplesPerPixel = L.ColourCount;
    fParams.OriginalWidth = int(std::min<int64_t>(fFullW, INT32_MAX));
    fParams.OriginalHeight = int(std::min<int64_t>(fFullH, INT32_MAX));
    fParams.SetDpiX(IEGlobalSettings().DefaultDPIX);
    fParams.SetDpiY(IEGlobalSettings().DefaultDPIY);
    fParams.J2000_ColorSpace = L.Model == TModel::Grey  ? ioJ2000_GRAYLEV
                               : L.Model == TModel::YCC ? ioJ2000_YCbCr
                                                        : ioJ2000_RGB;
    fParams.Width = int(fWidth);
    fParams.Height = int(fHeight);
}

bool TJ2000Reader::TakeProfile(const opj_image_t& Img) {
    if (!Img.icc_profile_buf || Img.icc_profile_len == 0) return true;
    if (!fProgress.TakeMetadata(Img.icc_profile_len)) return false;
    fParams.InputICC.LoadFromBuffer(Img.icc_profile_buf, Img.icc_profile_len);
    return true;
}

// The parameters from the main header alone.
bool TJ2000Reader::DescribeHeader() {
    const opj_image_t& Head = *D.Image;
    std::string Why;
    if (!ChooseLayout(Head, fParams.NativePixelFormat, L, Why))
        return IEFail(fProgress, "JPEG 2000: ", Why);
    SetParams(Head);
    return TakeProfile(Head);
}

// Decodes rows [First, First + Rows) of the picture into D.Image.
bool TJ2000Reader::DecodeSlice(int First, int Rows) {
    const int Reduce = G.Reduce;
    // Every slice after the first decodes with a fresh decoder: the library decodes a given
    // area once per decoder.
    if (First > 0) {
        D = TDecoder();
        if (!OpenDecoder(fStream, fBase, fForm, D, fProgress)) return false;
        if (D.Image->numcomps != fHeadComponents)
            return IEFail(fProgress, "JPEG 2000: the header changed between slices");
    }
    if (Reduce > 0 && !opj_set_decoded_resolution_factor(D.Codec.get(), uint32_t(Reduce)))
        return IEFail(fProgress, "JPEG 2000: reduction by ", Reduce, " levels: ", D.Ctx.Error);
    if (Rows < fHeight) {
        // The slice in full-resolution reference coordinates.
        const int64_t Top = std::max<int64_t>(fY0, ((G.OriginY + First) << Reduce) * G.Dy);
        const int64_t Bottom =
            std::min<int64_t>(fY1, ((G.OriginY + First + Rows) << Reduce) * G.Dy);
        if (!opj_set_decode_area(D.Codec.get(), D.Image.get(), int32_t(fX0), int32_t(Top),
                                 int32_t(fX1), int32_t(Bottom)))
            return IEFail(fProgress, "JPEG 2000: decode area rows ", First, " to ", First + Rows,
                          ": ", D.Ctx.Error);
    }
    const bool Ok = opj_decode(D.Codec.get(), D.Input.get(), D.Image.get()) &&
                    opj_end_decompress(D.Codec.get(), D.Input.get());
    RethrowStreamError(D.Ctx);
    if (!Ok)
        return IEFail(fProgress,
                      "JPEG 2000 data: ", D.Ctx.Error.empty() ? "not decodable" : D.Ctx.Error);
    const opj_image_t& Img = *D.Image;
    if (Img.numcomps == 0 || !Img.comps) return IEFail(fProgress, "JPEG 2000: no components");
    for (uint32_t c = 0; c < Img.numcomps; ++c)
        if (!Img.comps[c].data || Img.comps[c].w == 0 || Img.comps[c].h == 0)
            return IEFail(fProgress, "JPEG 2000: component ", c, " has no data");
    return true;
}

// The first slice decides the layout, the parameters and the picture; later slices must
// decode to the same layout.
bool TJ2000Reader::TakeLayout(int First) {
    const opj_image_t& Img = *D.Image;
    std::string Why;
    if (First > 0) {
        TLayout Again;
        if (!ChooseLayout(Img, fParams.NativePixelFormat, Again, Why) || Again.Format != L.Format ||
            Again.Alpha != L.Alpha)
            return IEFail(fProgress, "JPEG 2000: the layout changed between slices");
        return true;
    }
    if (!ChooseLayout(Img, fParams.NativePixelFormat, L, Why))
        return IEFail(fProgress, "JPEG 2000: ", Why);
    SetParams(Img);
    if (!TakeProfile(Img)) return false;
    fTarget = TRowTarget{&fBitmap, nullptr, int(fWidth)};
    if (fSink && L.Format == ie24RGB && L.Alpha < 0 &&
        fSink->Begin(int(fWidth), int(fHeight), ie24RGB, fParams)) {
        fStreamed = true;
        fTarget = TRowTarget{nullptr, fSink, int(fWidth)};
        return true;
    }
    if (fMayStream && !CheckWholeBudget()) return false;
    if (!fBitmap.Allocate(int(fWidth), int(fHeight), L.Format))
        return IEFail(fProgress, "JPEG 2000: cannot allocate ", fWidth, " x ", fHeight, " pixels");
    fBitmap.RemoveAlphaChannel(false);
    return true;
}

bool TJ2000Reader::ReadSlices() {
    const int Slice = SliceRows();
    fProgress.Begin(fHeight);
    for (int First = 0; First < fHeight && !fProgress.Aborting; First += Slice) {
        const int Rows = int(std::min<int64_t>(Slice, fHeight - First));
        if (!DecodeSlice(First, Rows) || !TakeLayout(First)) return false;
        ConvertRows(*D.Image, L, G, First, Rows, fTarget, fParams, fProgress);
    }
    if (fProgress.Aborting) return false;
    if (fStreamed && !fSink->Finish(fBitmap))
        return IEFail(fProgress, "JPEG 2000: cannot make the picture of ", fWidth, " x ", fHeight,
                      " rows");
    if (!fParams.InputICC.IsEmpty() && !fParams.InputICC.fApplied)
        fBitmap.ColorProfile().Assign(fParams.InputICC);
    if (TIEBitmap* A = fBitmap.GetAlphaChannelOpt()) A->SyncFull();
    return true;
}

}  // namespace

bool IEReadJ2000(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
                 bool HeaderOnly, TIERowSink* Sink) {
    const TJ2000Form Form = J2000FormOf(Stream);
    if (Form == TJ2000Form::None)
        return IEFail(Progress, "JPEG 2000: no JP2 signature or code stream");
    TJ2000Reader reader(Stream, Bitmap, Params, Progress, Form, HeaderOnly ? nullptr : Sink);
    if (!reader.ReadHeader() || !reader.PlanGrid()) return false;
    if (HeaderOnly) return reader.DescribeHeader();
    return reader.ReadSlices();
}

bool IEReadJ2000Entry(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params,
                      TProgressRec& Progress, TIEReadExtra& Extra) {
    return IEReadJ2000(Stream, Bitmap, Params, Progress, Extra.Preview, Extra.RowSink);
}

}  // namespace tessaly
