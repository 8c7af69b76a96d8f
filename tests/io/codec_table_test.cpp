// Properties every registered codec shares, checked once over the whole codec table: what a
// writer writes its reader reads back, and every truncated copy of a file fails cleanly (or
// loads what it holds) without raising anything but the codecs' own fixed messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/heif/heif_codec.h"  // ioAVIF
#include "codecs/jxl/jxl_codec.h"    // ioJXL
#include "io/codec_table.h"
#include "io/params.h"
#include "io/picture_io.h"

namespace tessaly {
namespace {

// Formats whose writers are lossy by default or reduce colours, where only the size of the
// picture read back is compared.
const std::set<int> kApproximate = {ioGIF, ioJPEG, ioICO, ioJP2,  ioJ2K, ioWBMP, ioHDP, ioPS,
                                    ioPDF, ioSVG,  ioDCX, ioWEBP, ioJXL, ioHEIF, ioAVIF};

void Paint(TIEBitmap& B) {
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            B.SetPixels(x, y, TRGB{uint8_t(x * 19), uint8_t(y * 37), uint8_t((x ^ y) * 11)});
}

// Output options as field names and values of the field table.
using TOptions = std::vector<std::pair<std::string, std::string>>;

std::vector<uint8_t> Save(int Type, TIEPixelFormat Format, std::string& Why,
                          const TOptions& Options = {}) {
    TPictureIO IO;
    IO.IEBitmap().Allocate(13, 7, ie24RGB);
    Paint(IO.IEBitmap());
    if (Format != ie24RGB) IO.IEBitmap().SetPixelFormat(Format);
    for (const auto& [Name, Value] : Options)
        if (!IO.Params().SetFieldText(Name, Value, Why)) return {};
    TIEMemoryStream S;
    if (!IO.SaveToStream(S, Type)) Why = IO.AbortReason();
    return std::vector<uint8_t>(S.Bytes().begin(), S.Bytes().end());
}

// The option settings a family's files are swept with: the defaults, then each value of each
// enumeration and each switch turned on among the family's own fields (those of its
// descriptor's option prefix in the field table), one at a time. A family's options are swept
// as soon as its descriptor names their prefix.
std::vector<TOptions> OptionSettings(const TIECodecEntry& C) {
    std::vector<TOptions> Out{{}};
    if (C.OptionPrefix.empty()) return Out;
    for (const TIOParamField& F : IOParamsFields()) {
        if (F.Prefix() != C.OptionPrefix || !F.Set) continue;
        const std::string Name(F.Name);
        if (F.Type == iptEnum) {
            for (std::string_view Value : F.EnumNames) Out.push_back({{Name, std::string(Value)}});
        } else if (F.Type == iptBoolean) {
            Out.push_back({{Name, "true"}});
        }
    }
    return Out;
}

std::string Describe(int Type, const TOptions& Options) {
    std::string S = "type " + std::to_string(Type);
    for (const auto& [Name, Value] : Options) S += " " + Name + "=" + Value;
    return S;
}

// Loads every prefix of a file: each fails with Aborting set and a reason (or a codec's fixed
// message), or gives a picture; a picture without a warning is the whole file's picture.
void SweepPrefixes(int FileType, const std::vector<uint8_t>& Bytes) {
    TPictureIO WholeIO;
    TIEMemoryStream WholeStream{std::span<const uint8_t>(Bytes)};
    ASSERT_TRUE(WholeIO.LoadFromStream(WholeStream, FileType)) << WholeIO.AbortReason();
    const TIEBitmap& Whole = WholeIO.IEBitmap();
    for (size_t Len = 0; Len < Bytes.size(); ++Len) {
        TPictureIO IO;
        TIEMemoryStream S{std::span<const uint8_t>(Bytes.data(), Len)};
        bool Ok = false;
        try {
            Ok = IO.LoadFromStream(S, FileType);
        } catch (const EIEException&) {
            continue;  // a codec's fixed message
        }
        if (!Ok) {
            EXPECT_TRUE(IO.Aborting()) << "length " << Len;
            EXPECT_FALSE(IO.AbortReason().empty()) << "length " << Len;
            continue;
        }
        const TIEBitmap& Part = IO.IEBitmap();
        ASSERT_FALSE(Part.IsEmpty()) << "length " << Len;
        if (!IO.Warnings().empty()) continue;
        bool Same = Part.Width() == Whole.Width() && Part.Height() == Whole.Height();
        for (int y = 0; Same && y < Part.Height(); ++y)
            for (int x = 0; Same && x < Part.Width(); ++x)
                Same = Part.GetPixels(x, y) == Whole.GetPixels(x, y);
        EXPECT_TRUE(Same) << "length " << Len << ": loads without a warning, not as the whole file";
    }
}

class EveryCodec : public ::testing::Test {
  protected:
    void SetUp() override { RegisterCodecs(); }
};

TEST_F(EveryCodec, WhatIsWrittenReadsBack) {
    int Checked = 0;
    for (const TIECodecEntry& C : IECodecTable()) {
        if (!C.Read || !C.Write) continue;
        for (TIEPixelFormat F : {ie24RGB, ie8g, ie1g}) {
            std::string Why;
            const auto Bytes = Save(C.FileType, F, Why);
            if (!Why.empty()) continue;  // the writer does not take this format
            SCOPED_TRACE("type " + std::to_string(C.FileType) + " from " + PixelFormatName(F));
            ++Checked;
            TPictureIO Back;
            TIEMemoryStream S{std::span<const uint8_t>(Bytes)};
            ASSERT_TRUE(Back.LoadFromStream(S, C.FileType)) << Back.AbortReason();
            EXPECT_EQ(Back.Params().FileType, C.FileType);
            EXPECT_EQ(Back.IEBitmap().Width(), 13);
            EXPECT_EQ(Back.IEBitmap().Height(), 7);
            // Content detection names what the writer wrote (unless the format has no
            // detection step, as WBMP).
            S.SetPosition(0);
            if (!C.Detect.empty()) {
                EXPECT_EQ(IEFindStreamFormat(S), C.FileType);
            }
            if (kApproximate.count(C.FileType) || F != ie24RGB) continue;
            TIEBitmap Want(13, 7, ie24RGB);
            Paint(Want);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 13; ++x)
                    ASSERT_EQ(Back.IEBitmap().GetPixels(x, y), Want.GetPixels(x, y))
                        << x << "," << y;
        }
    }
    RecordProperty("RoundTrips", Checked);
    if (Checked == 0) GTEST_SKIP() << "no codec with a reader and a writer registered";
}

// What the descriptors say holds together: one row per type, stream header tags of four
// characters, output positions 1..N without gaps and only for writers, option fields that
// exist in the field table under the format's prefix, detection steps only where a test or
// a header can match.
TEST_F(EveryCodec, DescriptorsAreConsistent) {
    std::set<int> Types, Positions;
    for (const TIECodecEntry& C : IECodecTable()) {
        SCOPED_TRACE("type " + std::to_string(C.FileType));
        EXPECT_TRUE(Types.insert(C.FileType).second);
        EXPECT_TRUE(C.StreamHeaderTag.empty() || C.StreamHeaderTag.size() == 4);
        for (const TIEDetectStep& Step : C.Detect)
            EXPECT_TRUE(C.Test || !Step.Header.empty()) << "a step that can never match";
        if (C.RegistryRank > 0) {
            EXPECT_FALSE(C.FullName.empty());
        }
        if (!C.Output) continue;
        EXPECT_NE(C.Write, nullptr) << "offered as output without a writer";
        EXPECT_TRUE(Positions.insert(C.Output->Position).second) << C.Output->Position;
        EXPECT_FALSE(C.Output->Word.empty());
        for (const TIESaveOption& O : C.Output->Options) {
            const TIOParamField* F = IOParamsFindField(O.Field);
            ASSERT_NE(F, nullptr) << O.Field;
            EXPECT_EQ(F->Prefix(), C.OptionPrefix) << O.Field;
            EXPECT_NE(F->Set, nullptr) << O.Field;
        }
    }
    ASSERT_FALSE(Positions.empty());
    EXPECT_EQ(*Positions.begin(), 1);
    EXPECT_EQ(*Positions.rbegin(), int(Positions.size()));
}

// Every prefix of a file written with each option setting of its family (settings that the
// writer refuses, or that write the bytes of one already swept, are left out).
TEST_F(EveryCodec, TruncatedFilesFailCleanly) {
    int Swept = 0;
    for (const TIECodecEntry& C : IECodecTable()) {
        if (!C.Read || !C.Write) continue;
        std::set<std::vector<uint8_t>> Seen;
        for (const TOptions& Options : OptionSettings(C)) {
            std::string Why;
            const auto Bytes = Save(C.FileType, ie24RGB, Why, Options);
            if (!Why.empty() || Bytes.empty() || !Seen.insert(Bytes).second) continue;
            SCOPED_TRACE(Describe(C.FileType, Options));
            ++Swept;
            SweepPrefixes(C.FileType, Bytes);
        }
    }
    RecordProperty("Settings", Swept);
}

}  // namespace
}  // namespace tessaly
