// The PSD/PSB writer byte for byte, round trips through our reader and independent readers,
// and the reader's handling of damaged or unusual documents built here.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "codecs/codec_table.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/tiff/packbits.h"
#include "image/global_settings.h"
#include "image/layers.h"
#include "io/picture_io.h"
#include "peer_decode.h"
#include "reference_tools.h"

namespace tessaly {
namespace {

using namespace tessaly::testing;
namespace fs = std::filesystem;

uint32_t BE32(const std::vector<uint8_t>& B, size_t At) {
    return uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | B[At + 3];
}
uint16_t BE16(const std::vector<uint8_t>& B, size_t At) { return uint16_t(B[At] << 8 | B[At + 1]); }
std::vector<uint8_t> Bytes(std::initializer_list<int> L) {
    std::vector<uint8_t> B;
    for (int V : L) B.push_back(uint8_t(V));
    return B;
}
std::vector<uint8_t> Slice(const std::vector<uint8_t>& B, size_t At, size_t N) {
    return std::vector<uint8_t>(B.begin() + long(At), B.begin() + long(std::min(B.size(), At + N)));
}

// Saves Picture as PSD into memory, with Layers bound when given.
std::vector<uint8_t> Save(TIEBitmap& Picture, TIELayerList* Layers,
                          void (*Setup)(TIOParams&) = nullptr) {
    TIOParams Params;
    Params.SetAttachedLayers(Layers);
    if (Setup) Setup(Params);
    const TEncoded W = Encode(Picture, Params, IEWritePSD);
    EXPECT_TRUE(W.Ok) << W.Reason;
    return W.Bytes;
}

// A picture of Format with every byte of its rows a pattern (palette set for ie8p).
void MakePattern(TIEBitmap& B, int W, int H, TIEPixelFormat F, int Seed) {
    B.Allocate(W, H, F);
    const size_t N = size_t((int64_t(W) * B.BitCount() + 7) / 8);
    for (int y = 0; y < H; ++y)
        for (size_t i = 0; i < N; ++i)
            B.GetScanLine(y)[i] = uint8_t(i * 37 + size_t(y) * 11 + size_t(Seed) * 53);
    if (F == ie8p)
        for (int i = 0; i < 256; ++i)
            B.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
}

class PsdCodec : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCodecs(); }
};

// The one-layer save of the batch: header, resolution resource, layer record and merged
// image at their byte positions.
TEST_F(PsdCodec, OneLayerSaveByteForByte) {
    TIEBitmap Picture;
    MakePattern(Picture, 3, 2, ie24RGB, 1);
    TIELayerList Layers;
    TIELayer& L = Layers.AddBound(Picture);
    L.Name = "ab";
    L.Visible = false;
    const std::vector<uint8_t> F = Save(Picture, &Layers, [](TIOParams& P) {
        P.SetDpiX(300);
        P.SetDpiY(150);
    });
    // Header: signature, version 1, six zero bytes, 3 channels, height 2, width 3, 8 bits, RGB.
    EXPECT_EQ(Slice(F, 0, 26), Bytes({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                      3,   0,   0,   0,   2, 0, 0, 0, 3, 0, 8, 0, 3}));
    EXPECT_EQ(BE32(F, 26), 0u);  // no colour mode data
    const uint32_t ResLength = BE32(F, 30);
    // The resolution resource first: 300 and 150 as 16.16 fixed point, units 1.
    EXPECT_EQ(Slice(F, 34, 28),
              Bytes({'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,    0, 0, 0, 16, 0x01, 0x2C,
                     0,   0,   0,   1,   0,    1,    0, 0x96, 0, 0, 0, 1,  0,    1}));
    // Then the version information: 1, merged image present, writer and reader names.
    EXPECT_EQ(Slice(F, 62, 13), Bytes({'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0, 0, 0, 0, 71, 0}));
    EXPECT_EQ(Slice(F, 74, 6), Bytes({0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(BE32(F, 79), 11u);  // "Tessaly 1.1"
    EXPECT_EQ(BE16(F, 83), 'T');
    EXPECT_EQ(34 + ResLength, 62u + 12 + 71 + 1);  // padded to an even end

    size_t P = 34 + ResLength;
    const uint32_t SectionLength = BE32(F, P);
    const uint32_t InfoLength = BE32(F, P + 4);
    EXPECT_EQ(SectionLength, InfoLength + 4 + 4);  // + layer info length field + global mask
    EXPECT_EQ(BE16(F, P + 8), 1);                  // one layer
    size_t R = P + 10;
    EXPECT_EQ(Slice(F, R, 18), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 3}));
    R += 18;
    uint32_t ChannelLength[3];
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(BE16(F, R), c);
        ChannelLength[c] = BE32(F, R + 2);
        EXPECT_EQ(ChannelLength[c], 2u + 2 * 2 + 2 * 4);  // code, two counts, two 3-byte literals
        R += 6;
    }
    // Blend, opacity 255, clipping 0, flags 2 (hidden), filler; extra data: no mask, no blending
    // ranges, the name "ab" padded with one byte of value 1 to 12 bytes.
    EXPECT_EQ(Slice(F, R, 28),
              Bytes({'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 2, 0,   0,   0,
                     0,   12,  0,   0,   0,   0,   0,   0,   0,   0, 2, 'a', 'b', 1}));
    R += 28;
    // Channel 0 (red, the container's third byte): PackBits literal of three bytes per row.
    EXPECT_EQ(Slice(F, R, 6), Bytes({0, 1, 0, 4, 0, 4}));
    EXPECT_EQ(F[R + 6], 2);
    EXPECT_EQ(F[R + 7], Picture.GetScanLine(0)[2]);
    // After the layer info (padded to even) the global mask length 0, then the merged image:
    // code 1 and six row counts, channel after channel.
    const size_t Merged = P + 4 + SectionLength;
    EXPECT_EQ(BE32(F, Merged - 4), 0u);
    EXPECT_EQ(BE16(F, Merged), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(BE16(F, Merged + 2 + 2 * size_t(i)), 4);
    EXPECT_EQ(F.size(), Merged + 2 + 12 + 6 * 4);
}

TEST_F(PsdCodec, LargeDocumentWidensLengthsAndRowCounts) {
    TIEBitmap Picture;
    MakePattern(Picture, 3, 2, ie24RGB, 1);
    TIELayerList Layers;
    Layers.AddBound(Picture);
    const std::vector<uint8_t> F =
        Save(Picture, &Layers, [](TIOParams& P) { P.PSD_LargeDocumentFormat = true; });
    EXPECT_EQ(BE16(F, 4), 2);
    const size_t P = 34 + BE32(F, 30);
    EXPECT_EQ(BE32(F, P), 0u);  // high half of the 8-byte section length
    const uint32_t SectionLength = BE32(F, P + 4);
    EXPECT_EQ(BE32(F, P + 8), 0u);  // high half of the layer info length
    EXPECT_EQ(BE16(F, P + 16), 1);
    // Channel entries: id and an 8-byte length; PackBits counts of 4 bytes.
    const size_t Entry = P + 18 + 18;
    EXPECT_EQ(BE16(F, Entry), 0);
    EXPECT_EQ(BE32(F, Entry + 2), 0u);
    EXPECT_EQ(BE32(F, Entry + 6), 2u + 2 * 4 + 2 * 4);
    const size_t Merged = P + 8 + SectionLength;
    EXPECT_EQ(BE16(F, Merged), 1);
    EXPECT_EQ(BE32(F, Merged + 2), 4u);
    EXPECT_EQ(F.size(), Merged + 2 + 6 * 4 + 6 * 4);
}

TEST_F(PsdCodec, SectionsWithoutLayers) {
    // Without a view: the layer and mask section is its zero length alone.
    TIEBitmap Picture;
    MakePattern(Picture, 3, 2, ie24RGB, 1);
    std::vector<uint8_t> F = Save(Picture, nullptr);
    size_t P = 34 + BE32(F, 30);
    EXPECT_EQ(BE32(F, P), 0u);
    EXPECT_EQ(BE16(F, P + 4), 1);  // the merged image's compression follows

    // A bilevel first layer: the layer info is its length field alone.
    TIEBitmap Bilevel;
    MakePattern(Bilevel, 9, 2, ie1g, 2);
    TIELayerList Layers;
    Layers.AddBound(Bilevel);
    F = Save(Bilevel, &Layers);
    EXPECT_EQ(BE16(F, 24), 0);  // bitmap mode
    P = 34 + BE32(F, 30);
    EXPECT_EQ(BE32(F, P), 8u);
    EXPECT_EQ(BE32(F, P + 4), 0u);
    EXPECT_EQ(BE32(F, P + 8), 0u);
    // Rows of the merged image: the stored bits inverted (1 is black in the file).
    const size_t M = P + 12;
    EXPECT_EQ(BE16(F, M), 1);
    EXPECT_EQ(F[M + 6], 1);  // a literal of two bytes
    EXPECT_EQ(F[M + 7], uint8_t(~Bilevel.GetScanLine(0)[0]));
}

TEST_F(PsdCodec, WriterMends) {
    // A name longer than 255 bytes is cut to 255.
    TIEBitmap Rgb;
    MakePattern(Rgb, 2, 2, ie24RGB, 3);
    TIELayerList Layers;
    Layers.AddBound(Rgb).Name = std::string(300, 'n');
    std::vector<uint8_t> F = Save(Rgb, &Layers);
    const std::string Text(F.begin(), F.end());
    EXPECT_NE(Text.find(char(255) + std::string(255, 'n')), std::string::npos);
    EXPECT_EQ(Text.find(std::string(256, 'n')), std::string::npos);

    // An indexed document: its palette, no layers.
    TIEBitmap Picture;
    MakePattern(Picture, 2, 2, ie8p, 3);
    TIELayerList Indexed;
    Indexed.AddBound(Picture);
    F = Save(Picture, &Indexed);
    EXPECT_EQ(BE32(F, 26), 768u);
    EXPECT_EQ(F[30], Picture.GetPalette(0).r);
    EXPECT_EQ(F[30 + 256 + 1], Picture.GetPalette(1).g);
    const size_t P = 30 + 768 + 4 + BE32(F, 30 + 768);
    EXPECT_EQ(BE32(F, P), 8u);      // layer and mask section
    EXPECT_EQ(BE32(F, P + 4), 0u);  // an empty layer info
    // No transparent palette index without transparency...
    const std::string Res1047 = std::string("8BIM") + char(0x04) + char(0x17);
    EXPECT_EQ(std::string(F.begin(), F.end()).find(Res1047), std::string::npos);
    // ...and the index of the transparent pixels when there is one.
    for (int y = 0; y < 2; ++y) Picture.GetScanLine(y)[0] = 7, Picture.GetScanLine(y)[1] = 9;
    TIEBitmap* A = Picture.GetAlphaChannel();
    A->GetScanLine(0)[1] = A->GetScanLine(1)[1] = 0;
    F = Save(Picture, nullptr);
    const std::string Text2(F.begin(), F.end());
    const size_t At = Text2.find(Res1047);
    ASSERT_NE(At, std::string::npos);
    EXPECT_EQ(BE32(F, At + 8), 2u);
    EXPECT_EQ(BE16(F, At + 12), 9);

    // ie32f and empty pictures are refused, and nothing claims success.
    TIEBitmap Float(2, 2, ie32f), Empty;
    for (TIEBitmap* B : {&Float, &Empty}) {
        TIOParams Params;
        const TEncoded W = Encode(*B, Params, IEWritePSD);
        EXPECT_FALSE(W.Ok);
        EXPECT_TRUE(W.Aborting);
    }
}

// Every pixel format the writer takes, with and without layers, PSD and PSB: read back by our
// reader exactly, and by psd-tools, Pillow and ImageMagick where they render the mode.
TEST_F(PsdCodec, RoundTripsThroughOurReaderAndPeers) {
    const TIEPixelFormat Formats[] = {ie1g,   ie8p,    ie8g,     ie16g,  ie24RGB,
                                      ieCMYK, ie48RGB, ieCIELab, ie32RGB};
    TTempDir Dir;
    struct TWritten {
        fs::path Path;
        TIEPixelFormat Format;
        bool WithLayers, PSB;
        std::vector<std::string> Layers;
        std::unique_ptr<TIEBitmap> Merged;  // ie24RGB as our reader gives it
    };
    std::vector<TWritten> Written;
    int Index = 0;
    for (TIEPixelFormat Format : Formats) {
        for (bool WithLayers : {false, true}) {
            for (bool PSB : {false, true}) {
                SCOPED_TRACE(std::string(PixelFormatName(Format)) + (WithLayers ? " layers" : "") +
                             (PSB ? " psb" : ""));
                TIEBitmap Picture;
                MakePattern(Picture, 13, 5, Format, Index);
                TIELayerList Layers;
                TIELayer& Base = Layers.AddBound(Picture);
                Base.Name = "Base";
                if (WithLayers) {
                    TIELayer& Top = Layers.Add();
                    MakePattern(Top.Bitmap(), 4, 3, Format, Index + 1);
                    if (Format != ie1g) {
                        TIEBitmap* A = Top.Bitmap().GetAlphaChannel();
                        for (int y = 0; y < 3; ++y) A->GetScanLine(y)[1] = uint8_t(60 * y);
                    }
                    Top.PosX = 7;
                    Top.PosY = 1;
                    Top.Name = "Top \xC3\xA9";  // é: a byte name and a UTF-16 one
                    Top.Opacity = 200 / 255.0;
                    Top.Operation = ielMul;
                    TIELayer& Mask = Layers.Add();
                    Mask.IsMask = true;
                    Mask.Visible = false;
                    Mask.PosX = 8;
                    Mask.PosY = 1;
                    Mask.Bitmap().Allocate(2, 2, ie8g);
                    Mask.Bitmap().Fill(128);
                    Layers.Add().Name = "Hidden";
                    MakePattern(Layers[3].Bitmap(), 2, 2, Format, Index + 2);
                    Layers[3].Visible = false;
                }
                const fs::path Path =
                    Dir.Path() / ("f" + std::to_string(Index++) + (PSB ? ".psb" : ".psd"));
                {
                    TPictureIO IO(Picture);
                    IO.AttachLayers(WithLayers ? &Layers : nullptr);
                    IO.Params().PSD_LargeDocumentFormat = PSB;
                    ASSERT_TRUE(IO.SaveToFile(Path)) << IO.AbortReason();
                }
                TIEBitmap Expected;
                if (WithLayers) {
                    ASSERT_TRUE(Layers.Merge(Expected));
                } else {
                    Expected.Assign(Picture);
                }

                // Our reader, native format: the merged pixels exactly, and the layers.
                TIEBitmap Back;
                TIELayerList BackLayers;
                TPictureIO IO(Back);
                IO.AttachLayers(&BackLayers);
                IO.Params().NativePixelFormat = true;
                IO.Params().PSD_LoadLayers = true;
                ASSERT_TRUE(IO.LoadFromFile(Path, ioPSD)) << IO.AbortReason();
                TIEBitmap Merged;
                TPictureIO IO2(Merged);
                IO2.Params().NativePixelFormat = true;
                ASSERT_TRUE(IO2.LoadFromFile(Path, ioPSD)) << IO2.AbortReason();
                const TIEPixelFormat BackFormat = Format == ie32RGB ? ie24RGB : Format;
                ASSERT_EQ(Merged.PixelFormat(), BackFormat);
                for (int y = 0; y < Expected.Height(); ++y) {
                    for (int x = 0; x < Expected.Width(); ++x) {
                        ASSERT_EQ(Merged.GetPixels(x, y), Expected.GetPixels(x, y))
                            << x << "," << y;
                    }
                }
                if (Format == ie16g || Format == ie48RGB || Format == ieCMYK ||
                    Format == ieCIELab) {
                    for (int y = 0; y < Expected.Height(); ++y) {
                        ASSERT_EQ(std::memcmp(Merged.GetScanLine(y), Expected.GetScanLine(y),
                                              size_t(Expected.Width() * Expected.BitCount() / 8)),
                                  0);
                    }
                }
                if (Format == ie32RGB && !WithLayers) {
                    ASSERT_TRUE(Merged.HasAlphaChannel());  // the fourth byte as alpha
                    EXPECT_EQ(Merged.GetAlphaChannel()->GetScanLine(2)[3],
                              Picture.GetScanLine(2)[15]);
                }
                if (WithLayers && Format != ie1g && Format != ie8p) {
                    ASSERT_EQ(BackLayers.Count(), 4);
                    EXPECT_EQ(BackLayers[1].Name, "Top \xC3\xA9");
                    EXPECT_EQ(BackLayers[1].Operation, ielMul);
                    EXPECT_EQ(std::lround(BackLayers[1].Opacity * 255), 200);
                    EXPECT_EQ(BackLayers[1].PosX, 7);
                    EXPECT_TRUE(BackLayers[2].IsMask);
                    EXPECT_EQ(BackLayers[2].PosX, 8);
                    EXPECT_EQ(BackLayers[2].Bitmap().GetScanLine(1)[1], 128);
                    EXPECT_FALSE(BackLayers[3].Visible);
                    ASSERT_TRUE(BackLayers[1].Bitmap().HasAlphaChannel());
                    // ie32RGB: the fourth byte, written as channel 3, is the alpha read back.
                    EXPECT_EQ(BackLayers[1].Bitmap().GetAlphaChannel()->GetScanLine(2)[1],
                              Format == ie32RGB ? Layers[1].Bitmap().GetScanLine(2)[7] : 120);
                    EXPECT_EQ(BackLayers[1].Bitmap().GetPixels(3, 2),
                              Layers[1].Bitmap().GetPixels(3, 2));
                }

                TWritten W{Path, Format, WithLayers, PSB, {}, std::make_unique<TIEBitmap>()};
                W.Merged->Assign(Expected);
                if (WithLayers && Format != ie1g && Format != ie8p)
                    W.Layers = {"0 0 13 5 255 1 Base", "7 1 11 4 200 1 Top \xC3\xA9",
                                "0 0 2 2 255 0 Hidden"};
                Written.push_back(std::move(W));
            }
        }
    }

    // Peers: psd-tools for every mode it renders (not Lab, CMYK), Pillow for version 1 with 8
    // bits, ImageMagick for all but Lab and CMYK.
    std::vector<fs::path> Paths;
    for (const auto& W : Written) Paths.push_back(W.Path);
    {
        std::ofstream List(Dir.Path() / "list.txt");
        for (const auto& P : Paths) List << P.string() << '\n';
    }
    const fs::path Script =
        fs::path(TESSALY_TEST_DATA).parent_path() / "tools" / "psd_reference.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + Script.string() + "' '" +
                           (Dir.Path() / "list.txt").string() + "' '" + Dir.Path().string() + "'")
                              .c_str()),
              0);
    std::vector<std::pair<std::string, std::string>> MagickList;
    for (const auto& P : Paths) MagickList.push_back({"psd", P.string()});
    const TPeerDecodes Magick = DecodeWithPeers(MagickList);
    int PtCompared = 0, PilCompared = 0, ImCompared = 0;
    for (size_t i = 0; i < Written.size(); ++i) {
        const TWritten& W = Written[i];
        SCOPED_TRACE(W.Path.filename().string() + " " + PixelFormatName(W.Format));
        const bool Colour = W.Format != ieCIELab && W.Format != ieCMYK;
        const std::string Base = (Dir.Path() / std::to_string(i)).string();
        const auto Pt = ReadPeerImage(Base + ".pt");
        const auto Pil = ReadPeerImage(Base + ".pil");
        TIEBitmap Rgb;
        Rgb.Assign(*W.Merged);
        Rgb.RemoveAlphaChannel(false);  // the merged image holds the colours only
        if (Rgb.PixelFormat() != ie24RGB && Rgb.PixelFormat() != ie1g) Rgb.SetPixelFormat(ie24RGB);
        // psd-tools mishandles a merged image with alpha (see the corpus test).
        const bool PsdToolsReads = !(W.Format == ie32RGB && !W.WithLayers);
        if (Colour && PsdToolsReads && W.Format != ie1g) {
            ASSERT_TRUE(Pt.has_value()) << "psd-tools";
            EXPECT_EQ(ComparePixels(Rgb, *Pt, 0), "") << "psd-tools";
            ++PtCompared;
        }
        // Pillow takes version 1 with 8 bits, and fails on a layer mask of a layer with at
        // most four channels (a grey layer with alpha and mask).
        const bool PillowReads = !(W.WithLayers && W.Format == ie8g);
        if (Colour && PillowReads && !W.PSB && W.Format != ie16g && W.Format != ie48RGB &&
            W.Format != ie1g) {
            ASSERT_TRUE(Pil.has_value()) << "Pillow";
            EXPECT_EQ(ComparePixels(Rgb, *Pil, 0), "") << "Pillow";
            ++PilCompared;
        }
        if (Colour && W.Format != ie1g && Magick.Magick[i]) {
            EXPECT_EQ(ComparePixels(Rgb, *Magick.Magick[i],
                                    W.Format == ie16g || W.Format == ie48RGB ? 1 : 0),
                      "")
                << "ImageMagick";
            ++ImCompared;
        }
        std::vector<std::string> PeerLayers;
        std::ifstream L(Base + ".layers");
        for (std::string Line; std::getline(L, Line);) PeerLayers.push_back(Line);
        EXPECT_EQ(PeerLayers, W.Layers) << "psd-tools layers";
    }
    EXPECT_GE(PtCompared, 20);
    EXPECT_GE(PilCompared, 7);
    EXPECT_GE(ImCompared, 20);
}

// ---- Documents built here, byte by byte, for the reader's handling of odd and damaged data.

void P16(std::vector<uint8_t>& B, uint32_t V) {
    B.push_back(uint8_t(V >> 8));
    B.push_back(uint8_t(V));
}
void P32(std::vector<uint8_t>& B, uint32_t V) {
    P16(B, V >> 16);
    P16(B, V & 0xFFFF);
}

struct TTestChannel {
    int Id = 0;
    int Compression = 0;        // 0 raw, 1 PackBits, 2 ZIP, 3 ZIP with prediction, other
    std::vector<uint8_t> Rows;  // the channel's samples, rows one after the other
    std::vector<uint8_t> Raw;   // used as the coded data when not empty
};
struct TTestLayer {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TTestChannel> Channels;
    std::string Name = "L";
};

std::vector<uint8_t> Code(const TTestChannel& C, int Width, int Height) {
    std::vector<uint8_t> B;
    P16(B, uint32_t(C.Compression));
    if (!C.Raw.empty()) {
        B.insert(B.end(), C.Raw.begin(), C.Raw.end());
        return B;
    }
    if (C.Compression == 0) {
        B.insert(B.end(), C.Rows.begin(), C.Rows.end());
    } else if (C.Compression == 1) {
        std::vector<uint8_t> Data;
        for (int y = 0; y < Height; ++y) {
            std::span<const uint8_t> Row(C.Rows.data() + size_t(y) * size_t(Width), size_t(Width));
            P16(B, uint32_t(PackBitsEncodeRow(Row, Data)));
        }
        B.insert(B.end(), Data.begin(), Data.end());
    } else {
        std::vector<uint8_t> Plain = C.Rows;
        if (C.Compression == 3)
            for (int y = 0; y < Height; ++y)
                for (int x = Width - 1; x > 0; --x)
                    Plain[size_t(y * Width + x)] =
                        uint8_t(Plain[size_t(y * Width + x)] - Plain[size_t(y * Width + x - 1)]);
        uLongf N = compressBound(uLong(Plain.size()));
        std::vector<uint8_t> Z(N);
        compress(Z.data(), &N, Plain.data(), uLong(Plain.size()));
        B.insert(B.end(), Z.begin(), Z.begin() + long(N));
    }
    return B;
}

// An 8-bit RGB document of W x H with the given layers; the merged image (raw, grey 77) when
// Merged, and a version resource saying so. Resources may be replaced by Resources.
std::vector<uint8_t> BuildPsd(int W, int H, const std::vector<TTestLayer>& Layers, bool Merged,
                              int LayerCount = -1000, std::vector<uint8_t> Resources = {}) {
    std::vector<uint8_t> F = Bytes({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
    P32(F, uint32_t(H));
    P32(F, uint32_t(W));
    P16(F, 8);
    P16(F, 3);
    P32(F, 0);
    if (Resources.empty()) {
        Resources = Bytes(
            {'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0, 0, 0, 0, 6, 0, 0, 0, 1, Merged ? 1 : 0, 0});
    }
    P32(F, uint32_t(Resources.size()));
    F.insert(F.end(), Resources.begin(), Resources.end());
    std::vector<uint8_t> Info;
    P16(Info, uint32_t(uint16_t(int16_t(LayerCount == -1000 ? int(Layers.size()) : LayerCount))));
    std::vector<uint8_t> Data;
    for (const TTestLayer& L : Layers) {
        P32(Info, uint32_t(L.Top));
        P32(Info, uint32_t(L.Left));
        P32(Info, uint32_t(L.Bottom));
        P32(Info, uint32_t(L.Right));
        P16(Info, uint32_t(L.Channels.size()));
        for (const TTestChannel& C : L.Channels) {
            const std::vector<uint8_t> Coded = Code(C, L.Right - L.Left, L.Bottom - L.Top);
            P16(Info, uint32_t(uint16_t(int16_t(C.Id))));
            P32(Info, uint32_t(Coded.size()));
            Data.insert(Data.end(), Coded.begin(), Coded.end());
        }
        Info.insert(Info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
        std::vector<uint8_t> Extra(8, 0);
        Extra.push_back(uint8_t(L.Name.size()));
        Extra.insert(Extra.end(), L.Name.begin(), L.Name.end());
        while (Extra.size() % 4) Extra.push_back(0);
        P32(Info, uint32_t(Extra.size()));
        Info.insert(Info.end(), Extra.begin(), Extra.end());
    }
    Info.insert(Info.end(), Data.begin(), Data.end());
    if (Info.size() % 2) Info.push_back(0);
    std::vector<uint8_t> Section;
    P32(Section, Layers.empty() && LayerCount == -1000 ? 0 : uint32_t(Info.size()));
    if (!Layers.empty() || LayerCount != -1000)
        Section.insert(Section.end(), Info.begin(), Info.end());
    P32(Section, 0);
    P32(F, uint32_t(Section.size()));
    F.insert(F.end(), Section.begin(), Section.end());
    P16(F, 0);
    F.insert(F.end(), size_t(W) * size_t(H) * 3, 77);
    return F;
}

std::vector<uint8_t> Samples(int N, int Start, int Step = 1) {
    std::vector<uint8_t> B;
    for (int i = 0; i < N; ++i) B.push_back(uint8_t(Start + i * Step));
    return B;
}

struct TLoaded {
    bool Ok = false;
    std::string Reason;
    TIEBitmap Picture;
    TIOParams Params;
};
std::unique_ptr<TLoaded> Load(const std::vector<uint8_t>& F, bool LoadLayers = false,
                              TIELayerList* View = nullptr) {
    auto R = std::make_unique<TLoaded>();
    TPictureIO IO(R->Picture);
    IO.AttachLayers(View);
    IO.Params().PSD_LoadLayers = LoadLayers;
    R->Ok = IO.LoadFromBuffer(F, ioPSD);
    R->Reason = IO.AbortReason();
    R->Params = IO.Params();
    return R;
}

// A layer of 3 x 2 with red, green, blue and alpha channels of distinct samples.
TTestLayer RgbaLayer(int Compression, int Top = 0, int Left = 0) {
    TTestLayer L;
    L.Top = Top;
    L.Left = Left;
    L.Bottom = Top + 2;
    L.Right = Left + 3;
    L.Channels = {{-1, Compression, Samples(6, 0, 50), {}},
                  {0, Compression, Samples(6, 10), {}},
                  {1, Compression, Samples(6, 100, 3), {}},
                  {2, Compression, Samples(6, 200, 5), {}}};
    return L;
}

void ExpectRgbaLayer(const TIEBitmap& P, int X0, int Y0) {
    ASSERT_TRUE(P.HasAlphaChannel());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const int i = y * 3 + x;
            const TRGB C = P.GetPixels(X0 + x, Y0 + y);
            EXPECT_EQ(P.GetAlphaChannelOpt()->GetScanLine(Y0 + y)[X0 + x], i * 50) << x << "," << y;
            if (i == 0) continue;  // fully transparent: its colour does not count
            EXPECT_EQ(C, CreateRGB(uint8_t(10 + i), uint8_t(100 + 3 * i), uint8_t(200 + 5 * i)));
        }
    }
}

TEST_F(PsdCodec, LayerChannelsInEveryCompression) {
    // No merged image: the picture is the merge of the one layer, so its channels show.
    for (int Compression : {0, 1, 2, 3}) {
        SCOPED_TRACE(Compression);
        const auto R = Load(BuildPsd(3, 2, {RgbaLayer(Compression)}, false));
        ASSERT_TRUE(R->Ok) << R->Reason;
        ExpectRgbaLayer(R->Picture, 0, 0);
    }
}

TEST_F(PsdCodec, ChannelsEndWhereTheirRecordsSay) {
    // A channel of an unknown id, one of an unknown compression and one whose ZIP data is
    // damaged come first; the colour channels after them are still read from their own bytes.
    TTestLayer L = RgbaLayer(1);
    L.Channels.insert(
        L.Channels.begin(),
        {{-3, 0, {}, Samples(11, 1)}, {2, 9, {}, Samples(5, 1)}, {-1, 2, {}, Samples(9, 3)}});
    const auto R = Load(BuildPsd(3, 2, {L}, false));
    ASSERT_TRUE(R->Ok) << R->Reason;
    ExpectRgbaLayer(R->Picture, 0, 0);
}

TEST_F(PsdCodec, AlphaOnlyFromDecodedChannels) {
    // One layer with a merged image: the layer's alpha becomes the picture's, but only when its
    // channel was decoded. A damaged ZIP alpha leaves the picture opaque, not transparent.
    TTestLayer L = RgbaLayer(1);
    auto R = Load(BuildPsd(3, 2, {L}, true));
    ASSERT_TRUE(R->Ok) << R->Reason;
    EXPECT_EQ(R->Picture.GetPixels(1, 1), CreateRGB(77, 77, 77));  // the merged image
    ASSERT_TRUE(R->Picture.HasAlphaChannel());
    EXPECT_EQ(R->Picture.GetAlphaChannelOpt()->GetScanLine(1)[2], 250);

    L.Channels[0] = {-1, 2, {}, Samples(40, 9)};
    R = Load(BuildPsd(3, 2, {L}, true));
    ASSERT_TRUE(R->Ok) << R->Reason;
    EXPECT_FALSE(R->Picture.HasAlphaChannel());
}

TEST_F(PsdCodec, LayerAtNegativePositionIsCroppedNotShifted) {
    const auto R = Load(BuildPsd(4, 3, {RgbaLayer(0, -1, -2)}, true));
    ASSERT_TRUE(R->Ok) << R->Reason;
    const TIEBitmap& A = *R->Picture.GetAlphaChannelOpt();
    // Layer pixel (2, 1) lands on picture pixel (0, 0); the rest of the picture is outside.
    EXPECT_EQ(A.GetScanLine(0)[0], 250);
    EXPECT_EQ(A.GetScanLine(0)[1], 0);
    EXPECT_EQ(A.GetScanLine(1)[0], 0);

    // And merged without a merged image: the same crop.
    const auto M = Load(BuildPsd(4, 3, {RgbaLayer(0, -1, -2)}, false));
    ASSERT_TRUE(M->Ok) << M->Reason;
    EXPECT_EQ(M->Picture.GetPixels(0, 0), CreateRGB(15, 115, 225));
    EXPECT_EQ(M->Picture.GetAlphaChannelOpt()->GetScanLine(0)[0], 250);
}

TEST_F(PsdCodec, BadLayerRectanglesAreSkippedBeforeAllocating) {
    TTestLayer Reversed = RgbaLayer(0);
    std::swap(Reversed.Top, Reversed.Bottom);
    TTestLayer Huge = RgbaLayer(0);
    Huge.Bottom = 1000000;
    Huge.Right = 1000000;
    TTestLayer Good = RgbaLayer(0, 1, 1);
    Good.Name = "good";
    TIELayerList View;
    const auto R = Load(BuildPsd(4, 3, {Reversed, Huge, Good}, false), true, &View);
    ASSERT_TRUE(R->Ok) << R->Reason;
    // The good layer alone (under a transparent background, as it is not at 0, 0).
    ASSERT_EQ(View.Count(), 2);
    EXPECT_TRUE(View[0].Locked);
    EXPECT_EQ(View[1].Name, "good");
    EXPECT_EQ(View[1].PosX, 1);
    ExpectRgbaLayer(View[1].Bitmap(), 0, 0);
}

TEST_F(PsdCodec, SeveralLayersWithoutMergedImageLoadAsTheirMerge) {
    TTestLayer Below;
    Below.Bottom = 2;
    Below.Right = 4;
    Below.Channels = {{0, 1, std::vector<uint8_t>(8, 40), {}},
                      {1, 1, std::vector<uint8_t>(8, 80), {}},
                      {2, 1, std::vector<uint8_t>(8, 120), {}}};
    const auto R = Load(BuildPsd(4, 2, {Below, RgbaLayer(1, 0, 1)}, false));
    ASSERT_TRUE(R->Ok) << R->Reason;
    ASSERT_EQ(R->Picture.Width(), 4);
    EXPECT_EQ(R->Picture.GetPixels(0, 0), CreateRGB(40, 80, 120));  // below alone
    EXPECT_EQ(R->Picture.GetPixels(1, 0), CreateRGB(40, 80, 120));  // upper layer alpha 0
    // Upper pixel (2, 1): alpha 250 of 255 over the layer below.
    const TRGB C = R->Picture.GetPixels(3, 1);
    EXPECT_NEAR(C.r, (15 * 250 + 40 * 5) / 255.0, 1);
    EXPECT_NEAR(C.g, (115 * 250 + 80 * 5) / 255.0, 1);
    EXPECT_NEAR(C.b, (225 * 250 + 120 * 5) / 255.0, 1);
    ASSERT_TRUE(R->Picture.HasAlphaChannel());
    EXPECT_EQ(R->Picture.GetAlphaChannelOpt()->GetScanLine(1)[3], 255);
}

TEST_F(PsdCodec, ReaderEdgeCases) {
    // A negative layer count marks premultiplied alpha.
    auto R = Load(BuildPsd(3, 2, {RgbaLayer(0)}, true, -1));
    ASSERT_TRUE(R->Ok) << R->Reason;
    EXPECT_TRUE(R->Params.PSD_HasPremultipliedAlpha);

    // A resource with a data length of 0 ends the resources: the resolution after it is not
    // read, but layers and merged image are.
    std::vector<uint8_t> Res = Bytes({'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> Resolution =
        Bytes({'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,    0, 0, 0, 16, 1, 0x2C,
               0,   0,   0,   1,   0,    1,    1, 0x2C, 0, 0, 0, 1,  0, 1});
    Res.insert(Res.end(), Resolution.begin(), Resolution.end());
    R = Load(BuildPsd(3, 2, {RgbaLayer(0)}, true, -1000, Res));
    ASSERT_TRUE(R->Ok) << R->Reason;
    EXPECT_EQ(R->Params.DpiX(), 96);
    EXPECT_EQ(R->Picture.GetPixels(0, 0), CreateRGB(77, 77, 77));
    EXPECT_TRUE(R->Picture.HasAlphaChannel());
    // Without the empty resource the resolution is read: 300 dots per inch.
    R = Load(BuildPsd(3, 2, {RgbaLayer(0)}, true, -1000, Resolution));
    EXPECT_EQ(R->Params.DpiX(), 300);

    // Neither a merged image nor layer pixels: a failure, not an empty success.
    std::vector<uint8_t> F = BuildPsd(3, 2, {}, true);
    F[F.size() - 18 - 1] = 7;  // merged image compression 7
    R = Load(F);
    EXPECT_FALSE(R->Ok);
    EXPECT_NE(R->Reason.find("compression 7"), std::string::npos) << R->Reason;

    // A row count table beyond the end of the file.
    F = BuildPsd(3, 2, {}, true);
    F.resize(F.size() - 18);
    F.back() = 1;  // PackBits, whose 6 counts are not there
    R = Load(F);
    EXPECT_FALSE(R->Ok);
    EXPECT_NE(R->Reason.find("row byte counts"), std::string::npos) << R->Reason;
}

// Every prefix of a layered document fails cleanly or loads; nothing crashes or claims a
// picture it does not have.
TEST_F(PsdCodec, TruncatedDocumentsFailCleanly) {
    TIEBitmap Picture;
    MakePattern(Picture, 9, 4, ie24RGB, 5);
    TIELayerList Layers;
    Layers.AddBound(Picture).Name = "base";
    TIELayer& Top = Layers.Add();
    MakePattern(Top.Bitmap(), 3, 3, ie24RGB, 6);
    Top.Bitmap().GetAlphaChannel()->Fill(128);
    Top.PosX = 5;
    const std::vector<uint8_t> F = Save(Picture, &Layers);
    for (size_t N = 0; N < F.size(); ++N) {
        const std::vector<uint8_t> Part(F.begin(), F.begin() + long(N));
        for (bool LoadLayers : {false, true}) {
            const auto R = Load(Part, LoadLayers);
            if (R->Ok) {
                EXPECT_EQ(R->Picture.Width(), 9) << N;
                EXPECT_EQ(R->Picture.Height(), 4) << N;
            } else {
                EXPECT_FALSE(R->Reason.empty()) << N;
            }
        }
    }
}

TEST_F(PsdCodec, MetadataThumbnailAndSelectedLayerRoundTrip) {
    TIEBitmap Picture;
    MakePattern(Picture, 9, 4, ie24RGB, 5);
    TIELayerList Layers;
    Layers.AddBound(Picture).Name = "base";
    TIELayer& Top = Layers.Add();
    MakePattern(Top.Bitmap(), 3, 2, ie24RGB, 6);
    Top.PosX = 5;
    Top.PosY = 1;
    Top.Name = "top";
    TIOParams Params;
    Params.SetAttachedLayers(&Layers);
    Params.XMP_Info = "<x:xmpmeta/>";
    Params.IPTC_Info.Items.push_back({2, 120, {'c', 'a', 'p'}});
    TIEBitmap& Thumb = Params.EXIF_Bitmap.Create();
    MakePattern(Thumb, 8, 6, ie24RGB, 7);
    const TEncoded W = Encode(Picture, Params, IEWritePSD);
    ASSERT_TRUE(W.Ok) << W.Reason;
    const std::vector<uint8_t>& F = W.Bytes;

    TIEBitmap Back;
    TPictureIO In(Back);
    ASSERT_TRUE(In.LoadFromBuffer(F, ioPSD)) << In.AbortReason();
    EXPECT_EQ(In.Params().XMP_Info, "<x:xmpmeta/>");
    // The caption, after the record version dataset that the block starts with.
    ASSERT_FALSE(In.Params().IPTC_Info.Items.empty());
    EXPECT_EQ(In.Params().IPTC_Info.Items.back().Dataset, 120);
    EXPECT_EQ(In.Params().IPTC_Info.Items.back().Data, (std::vector<uint8_t>{'c', 'a', 'p'}));
    ASSERT_TRUE(In.Params().EXIF_Bitmap);
    EXPECT_EQ(In.Params().EXIF_Bitmap->Width(), 8);

    // The thumbnail in place of the picture.
    In.Params().GetThumbnail = true;
    ASSERT_TRUE(In.LoadFromBuffer(F, ioPSD)) << In.AbortReason();
    EXPECT_EQ(Back.Width(), 8);
    EXPECT_EQ(Back.Height(), 6);

    // One layer by name: the picture shows it alone, at its place.
    In.Params().GetThumbnail = false;
    In.Params().PSD_SelectLayer = "top";
    ASSERT_TRUE(In.LoadFromBuffer(F, ioPSD)) << In.AbortReason();
    EXPECT_EQ(Back.Width(), 9);
    ASSERT_TRUE(Back.HasAlphaChannel());
    EXPECT_EQ(Back.GetAlphaChannelOpt()->GetScanLine(0)[6], 0);
    EXPECT_EQ(Back.GetAlphaChannelOpt()->GetScanLine(1)[6], 255);
    EXPECT_EQ(Back.GetPixels(6, 1), Top.Bitmap().GetPixels(1, 0));
}

TEST_F(PsdCodec, LayersTogetherStayWithinTheMemoryLimit) {
    // With at most 320 bytes a load, layers of 4 x 4 RGB pixels with alpha (64 bytes each)
    // fit five times: of six layers the first five are read, the sixth is left out.
    TIEGlobalSettings& G = IEGlobalSettings();
    const int64_t Old = G.MaxImageBytes;
    G.MaxImageBytes = 320;
    std::vector<TTestLayer> Six;
    for (int i = 0; i < 6; ++i) {
        TTestLayer L;
        L.Bottom = L.Right = 4;
        L.Channels = {
            {0, 0, Samples(16, i), {}}, {1, 0, Samples(16, i), {}}, {2, 0, Samples(16, i), {}}};
        L.Name = {'L', char('0' + i)};
        Six.push_back(L);
    }
    TIELayerList View;
    const auto R = Load(BuildPsd(4, 4, Six, true), true, &View);
    G.MaxImageBytes = Old;
    ASSERT_TRUE(R->Ok) << R->Reason;
    ASSERT_EQ(View.Count(), 5);
    EXPECT_EQ(View[4].Name, "L4");
}

// With colour management on, the document's profile converts its colours (an sRGB-like
// profile here: close to the plain conversion), and the profile counts as applied.
TEST_F(PsdCodec, ColourManagedConversionUsesTheDocumentsProfile) {
    const fs::path F = fs::path(TESSALY_CORPUS) / "psd" / "kimageformats" / "orientation6.psd";
    TIEBitmap Plain, Managed;
    TPictureIO A(Plain), B(Managed);
    ASSERT_TRUE(A.LoadFromFile(F, ioPSD)) << A.AbortReason();
    EXPECT_FALSE(A.Params().InputICC.fApplied);
    TIEGlobalSettings& G = IEGlobalSettings();
    const bool Old = G.EnableCMS;
    G.EnableCMS = true;
    const bool Ok = B.LoadFromFile(F, ioPSD);
    G.EnableCMS = Old;
    ASSERT_TRUE(Ok) << B.AbortReason();
    EXPECT_TRUE(B.Params().InputICC.fApplied);
    ASSERT_EQ(Managed.PixelFormat(), ie24RGB);
    ASSERT_EQ(Managed.Width(), Plain.Width());
    int Worst = 0;
    for (int y = 0; y < Plain.Height(); y += 7)
        for (int x = 0; x < Plain.Width(); x += 7) {
            const TRGB P = Plain.GetPixels(x, y), M = Managed.GetPixels(x, y);
            Worst =
                std::max({Worst, std::abs(P.r - M.r), std::abs(P.g - M.g), std::abs(P.b - M.b)});
        }
    EXPECT_LE(Worst, 12);
    EXPECT_EQ(Managed.HasAlphaChannel(), Plain.HasAlphaChannel());
}

}  // namespace
}  // namespace tessaly
