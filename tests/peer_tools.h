// Independent tools the tests compare with (Pillow, ImageMagick, libtiff's tools, exiftool,
// ...). ./test.sh installs every one of them and sets CI, as CI does: there a missing tool
// fails the test, so that a comparison is never dropped unnoticed. Elsewhere (a test binary
// run by hand on a partial set-up) the test is skipped with the tool's name.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tessaly::testing {

// Whether the environment promises every peer tool (CI set and not empty).
inline bool PeerToolsRequired() {
    const char* CI = std::getenv("CI");
    return CI && *CI;
}

// Present, passed through; a missing tool (What names it) is a test failure under CI. For a
// part of a test that runs only when a tool is there.
inline bool PeerToolAvailable(bool Present, const std::string& What) {
    if (!Present && PeerToolsRequired())
        ADD_FAILURE() << What << " missing: scripts/install-deps.sh installs it";
    return Present;
}

}  // namespace tessaly::testing

// Ends the test when a peer tool is missing: failed under CI, skipped elsewhere.
#define TESSALY_REQUIRE_TOOL(Present, What)                            \
    do {                                                               \
        if (!::tessaly::testing::PeerToolAvailable((Present), (What))) \
            GTEST_SKIP() << (What) << " missing";                      \
    } while (0)
