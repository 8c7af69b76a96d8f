/*
 * Checks IEDefaultConvertColorFunction, which converts a run of pixels between colour layouts by
 * fixed arithmetic or, when colour management is on and the profiles fit, through TIEICC
 * transforms. It then checks TIEICC itself: built-in profiles, validity, when a transform is
 * rebuilt or marked applied, layout checks, stream forms and damaged input. Fixed rules are
 * compared byte for byte, profile transforms within a level or two. Global settings change only
 * through TSettingGuard objects scoped to one test.
 */
#include "image/color_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "image/icc.h"
#include "test_util.h"

namespace tessaly {
namespace {

using test::TSettingGuard;
using Bytes = std::vector<uint8_t>;

// The destination starts filled with 0xAA so bytes the function leaves alone stay visible; src is
// taken by value because some layouts are rewritten in the source buffer.
Bytes Convert(Bytes src, TIECMSColorSpace in, TIECMSColorSpace out, int count, size_t outBytes,
              TIECMSProfiles* profiles = nullptr, uint8_t fill = 0xAA) {
    Bytes dst(outBytes, fill);
    IEDefaultConvertColorFunction(src.data(), in, dst.data(), out, count, profiles);
    return dst;
}

TEST(ConvertColorFunction, FixedRulesPerLayout) {
    // Runs the CMYK cases with UseCMYKProfile off, so the fixed rules give these exact bytes.
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile, false);
    struct Case {
        const char* name;
        TIECMSColorSpace in, out;
        Bytes src, want;
    } const cases[] = {
        {"RGB->BGR", iecmsRGB, iecmsBGR, {1, 2, 3}, {3, 2, 1}},
        {"BGR->BGR", iecmsBGR, iecmsBGR, {1, 2, 3}, {1, 2, 3}},
        {"YCbCr->BGR",
         iecmsYCBCR,
         iecmsBGR,
         {128, 128, 255},
         {128, 37, 255}},  // R clamped from 306
        {"YCbCr low", iecmsYCBCR, iecmsBGR, {0, 0, 128}, {0, 44, 0}},
        {"Gray8->BGR", iecmsGray8, iecmsBGR, {77}, {77, 77, 77}},
        {"Gray16->BGR", iecmsGray16, iecmsBGR, {0x34, 0x12}, {0x12, 0x12, 0x12}},
        {"RGB48->BGR", iecmsRGB48, iecmsBGR, {0, 10, 0, 20, 0, 30}, {30, 20, 10}},
        {"RGB48_SE->BGR", iecmsRGB48_SE, iecmsBGR, {10, 0, 20, 0, 30, 0}, {30, 20, 10}},
        {"CMYK->BGR", iecmsCMYK, iecmsBGR, {255, 0, 0, 255}, {0, 0, 255}},
        {"CMYK6->BGR", iecmsCMYK6, iecmsBGR, {0, 255, 255, 0, 9, 9}, {0, 0, 255}},
        {"BGR->CMYK", iecmsBGR, iecmsCMYK, {0, 0, 255}, {255, 0, 0, 255}},
        {"BGR->Gray8", iecmsBGR, iecmsGray8, {50, 100, 200}, {117}},
        {"BGR->Gray16", iecmsBGR, iecmsGray16, {50, 100, 200}, {0x00, 117}},  // grey x 256
        {"BGR->Lab", iecmsBGR, iecmsCIELab, {0, 0, 255}, {135, 80, 67}},
        {"Lab->BGR", iecmsCIELab, iecmsBGR, {255, 0, 0}, {255, 255, 255}},
    };
    // In these cases RGB48 and Gray16 take the second byte of each sample and RGB48_SE the first;
    // CMYK bytes are stored inverted, so {255, 0, 0, 255} means full magenta and yellow ink, red
    // in BGR, and CMYK6 ignores its last two bytes.
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(c.src, c.in, c.out, 1, c.want.size()), c.want) << c.name;
    }
}

TEST(ConvertColorFunction, UnhandledPairLeavesDestinationUnchanged) {
    // BGR to RGB and RGB to Gray8 have no rule, so all fill bytes survive.
    EXPECT_EQ(Convert({1, 2, 3}, iecmsBGR, iecmsRGB, 1, 3), (Bytes{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(Convert({1, 2, 3}, iecmsRGB, iecmsGray8, 1, 1), (Bytes{0xAA}));
}

TEST(ConvertColorFunction, CMYK6IsInvertedInTheCallersBuffer) {
    TSettingGuard cmyk(IEGlobalSettings().UseCMYKProfile, false);
    Bytes src = {0, 255, 255, 0, 9, 9, 255, 255, 255, 255, 1, 2};
    Bytes dst(6);
    // Two 6-byte pixels: the first four bytes of each are inverted in src itself and the last two
    // left alone; the output is red, then black.
    IEDefaultConvertColorFunction(src.data(), iecmsCMYK6, dst.data(), iecmsBGR, 2, nullptr);
    EXPECT_EQ(src, (Bytes{255, 0, 0, 255, 9, 9, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(dst, (Bytes{0, 0, 255, 0, 0, 0}));
}

TEST(ConvertColorFunction, ColourManagedPathUsesTheInputProfileUntilApplied) {
    TSettingGuard cms(IEGlobalSettings().EnableCMS, true);
    TIEICC adobe, defaultICC, output;  // output empty: becomes sRGB on first use
    adobe.Assign_AdobeRGB1998();
    TIECMSProfiles profiles{&adobe, &defaultICC, &output};
    // A saturated Adobe RGB green lies outside sRGB: the red channel drops to 0 and the
    // green is clipped, where the fixed rule would copy it.
    const Bytes green = {60, 200, 60};
    // Adobe RGB is the input profile for the BGR data, and the empty output profile is filled in
    // with input colour space "RGB ".
    const Bytes managed = Convert(green, iecmsBGR, iecmsBGR, 1, 3, &profiles);
    EXPECT_TRUE(output.IsValid());
    EXPECT_EQ(output.fInputColorSpace, "RGB ");
    EXPECT_NE(managed, green);
    EXPECT_LT(managed[2], 60);

    // After FreeTransform the input profile counts as applied, so the same call now takes the
    // fixed rule and returns the green unchanged.
    adobe.FreeTransform();
    EXPECT_TRUE(adobe.fApplied);
    EXPECT_EQ(Convert(green, iecmsBGR, iecmsBGR, 1, 3, &profiles), green);

    // A profile whose colour space does not fit the layout falls back to the fixed rules.
    TIEICC cmykProfile;
    cmykProfile.Assign_CMYKProfile();
    TIECMSProfiles wrong{&cmykProfile, nullptr, &output};
    EXPECT_EQ(Convert(green, iecmsBGR, iecmsBGR, 1, 3, &wrong), green);
}

// No guard here: EnableCMS keeps its default, which the test expects to be off, so the profiles
// are passed but ignored.
TEST(ConvertColorFunction, ColourManagementIsOffByDefault) {
    TIEICC adobe, output;
    adobe.Assign_AdobeRGB1998();
    TIECMSProfiles profiles{&adobe, nullptr, &output};
    EXPECT_EQ(Convert({60, 200, 60}, iecmsBGR, iecmsBGR, 1, 3, &profiles), (Bytes{60, 200, 60}));
}

// ---- TIEICC ------------------------------------------------------------------------------

TEST(ICC, BuiltInProfilesAreValidWithTheirColourSpaces) {
    // Each case loads a built-in profile through a member pointer and checks its data and
    // connection colour-space signatures, four characters padded with a space.
    struct Case {
        void (TIEICC::*load)();
        const char* data;
        const char* pcs;
    } const cases[] = {
        {&TIEICC::Assign_sRGBProfile, "RGB ", "XYZ "},
        {&TIEICC::Assign_AdobeRGB1998, "RGB ", "XYZ "},
        {&TIEICC::Assign_CMYKProfile, "CMYK", "Lab "},
    };
    for (const Case& c : cases) {
        TIEICC p;
        (p.*c.load)();
        EXPECT_TRUE(p.IsValid()) << c.data;
        EXPECT_EQ(p.fInputColorSpace, c.data);
        EXPECT_EQ(p.fOutputColorSpace, c.pcs);
    }
    TIEICC cmyk;
    cmyk.Assign_CMYKProfile();
    EXPECT_EQ(cmyk.fRawLen(), 120236u);
}

TEST(ICC, GarbageIsNotValidAndCannotTransform) {
    TIEICC bad, srgb;
    std::vector<uint8_t> junk(300, 0x5A);
    // 300 bytes of one repeated value load without error; the profile is simply invalid and every
    // transform on it fails.
    bad.LoadFromBuffer(junk.data(), junk.size());
    srgb.Assign_sRGBProfile();
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(bad.InitTransform(srgb, iecmsBGR, iecmsBGR, 0, 0));
    uint8_t px[3] = {1, 2, 3}, out[3] = {};
    EXPECT_FALSE(bad.Transform(srgb, iecmsBGR, iecmsBGR, 0, 0, px, out, 1));
}

TEST(ICC, TransformFollowsItsArgumentsAndFreeingMarksApplied) {
    TIEICC a, b;
    a.Assign_sRGBProfile();
    b.Assign_sRGBProfile();
    const uint8_t px[3] = {10, 128, 250};
    uint8_t out[3] = {};
    // Two sRGB profiles give a near-identity transform, within one level.
    ASSERT_TRUE(a.Transform(b, iecmsBGR, iecmsBGR, 0, 0, px, out, 1));
    EXPECT_NEAR(out[0], 10, 1);
    EXPECT_NEAR(out[2], 250, 1);
    // The same profiles with another output layout rebuild the transform.
    ASSERT_TRUE(a.Transform(b, iecmsBGR, iecmsRGB, 0, 0, px, out, 1));
    // RGB output reverses the order, so byte 0 now holds the 250 that was byte 2.
    EXPECT_NEAR(out[0], 250, 1);
    EXPECT_NEAR(out[2], 10, 1);

    // Reloading the destination at the same address is noticed.
    TIEICC cmyk;
    cmyk.Assign_CMYKProfile();
    uint8_t ink[4] = {};
    ASSERT_TRUE(a.Transform(cmyk, iecmsBGR, iecmsCMYK, 0, 0, px, ink, 1));
    // Reloading cmyk as sRGB keeps its address, yet the next transform with the CMYK output layout
    // fails.
    cmyk.Assign_sRGBProfile();
    EXPECT_FALSE(a.Transform(cmyk, iecmsBGR, iecmsCMYK, 0, 0, px, ink, 1));

    // fApplied is set only by freeing a transform that existed, and Clear resets it.
    EXPECT_FALSE(b.fApplied);
    b.FreeTransform();  // none existed
    EXPECT_FALSE(b.fApplied);
    ASSERT_TRUE(a.Transform(b, iecmsBGR, iecmsBGR, 0, 0, px, out, 1));
    a.FreeTransform();
    EXPECT_TRUE(a.fApplied);
    a.Clear();
    EXPECT_FALSE(a.fApplied);
}

TEST(ICC, CheckTransformMatchesTheDataColourSpace) {
    TIEICC srgb, cmyk, none;
    srgb.Assign_sRGBProfile();
    cmyk.Assign_CMYKProfile();
    // sRGB accepts RGB layouts in either byte order or sample width, the CMYK profile accepts the
    // six-byte CMYK layout, and an empty profile accepts any layout.
    EXPECT_TRUE(srgb.CheckTransform(iecmsBGR));
    EXPECT_TRUE(srgb.CheckTransform(iecmsRGB48_SE));
    EXPECT_FALSE(srgb.CheckTransform(iecmsCMYK));
    EXPECT_TRUE(cmyk.CheckTransform(iecmsCMYK6));
    EXPECT_FALSE(cmyk.CheckTransform(iecmsGray8));
    EXPECT_TRUE(none.CheckTransform(iecmsCIELab));
}

TEST(ICC, StreamFormsRoundTripAndShortStreamsFail) {
    TIEICC p, q;
    p.Assign_AdobeRGB1998();
    for (bool standard : {true, false}) {
        std::stringstream s;
        // The standard form is the raw profile; the other adds 4 bytes in front, and both load
        // back to identical bytes.
        p.SaveToStream(s, standard);
        EXPECT_EQ(s.str().size(), p.fRawLen() + (standard ? 0 : 4));
        ASSERT_TRUE(q.LoadFromStream(s, standard));
        EXPECT_EQ(q.Raw(), p.Raw());
        EXPECT_TRUE(q.IsValid());
    }
    std::stringstream shortStream(
        std::string("\xff\xff\xff\x7f"
                    "abc",
                    7));
    // A four-byte prefix followed by only three bytes: loading fails and leaves q empty, even
    // though it held a profile before.
    EXPECT_FALSE(q.LoadFromStream(shortStream, false));
    EXPECT_TRUE(q.IsEmpty());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Profiles embedded in files are untrusted: damaged or cut bytes must give an invalid profile
// or a working transform, never a crash.
TEST(ICC, DamagedProfilesFailCleanly) {
    // The undamaged Adobe profile is checked first: black stays at most 1 and white at least 254
    // after conversion to sRGB.
    TIEICC good, srgb;
    good.Assign_AdobeRGB1998();
    srgb.Assign_sRGBProfile();
    const std::vector<uint8_t> raw = good.Raw();
    const uint8_t row[3 * 4] = {0, 0, 0, 255, 255, 255, 10, 200, 30, 128, 128, 128};
    // The undamaged profile: black and white stay black and white in sRGB.
    {
        uint8_t out[3 * 4] = {};
        ASSERT_TRUE(good.Transform(srgb, iecmsBGR, iecmsBGR, 0, 0, row, out, 4));
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(out[i], 1) << i;
            EXPECT_GE(out[3 + i], 254) << i;
        }
    }
    // Cut inside the 128-byte header or the tag count that follows it: nothing to read.
    for (size_t length : {size_t(0), size_t(1), size_t(64), size_t(127), size_t(131)}) {
        TIEICC p;
        p.LoadFromBuffer(raw.data(), length);
        EXPECT_FALSE(p.IsValid()) << length;
    }
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes the 60 damaged copies identical on every
    // run.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> bytes = raw;
        // Every third copy is cut to a random shorter length; the others get four random bytes
        // overwritten.
        if (i % 3 == 0) {
            bytes.resize(next() % bytes.size());
        } else {
            for (int k = 0; k < 4; ++k) bytes[next() % bytes.size()] = uint8_t(next());
        }
        // A damaged profile that is accepted converts the same way each time it is loaded:
        // nothing it does depends on bytes it did not read.
        TIEICC p, q;
        // Loading the same bytes twice must give the same validity and, for each output layout,
        // the same success and identical output, zeroed bytes included; out and again hold 4
        // pixels of up to 6 bytes for CMYK6.
        p.LoadFromBuffer(bytes.data(), bytes.size());
        q.LoadFromBuffer(bytes.data(), bytes.size());
        ASSERT_EQ(p.IsValid(), q.IsValid()) << i;
        if (!p.IsValid()) continue;
        for (TIECMSColorSpace to : {iecmsBGR, iecmsCMYK6}) {
            uint8_t out[4 * 6] = {}, again[4 * 6] = {};
            const bool ok = p.Transform(srgb, iecmsBGR, to, 0, 0, row, out, 4);
            EXPECT_EQ(q.Transform(srgb, iecmsBGR, to, 0, 0, row, again, 4), ok) << i;
            if (ok) {
                EXPECT_EQ(std::memcmp(out, again, sizeof out), 0) << i;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly
