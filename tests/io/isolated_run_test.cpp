// Work run in a child process: its result, reason or exception reaches the caller, and a fault
// there fails the call, not the program. Built with the sanitizers, the child keeps them: a
// fault is named by the address checker, and an error their checks find ends the program.
#include "io/isolated_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckedBuild = true;
#else
constexpr bool kCheckedBuild = false;
#endif

using TWork = std::function<std::string(TIEIsolatedState&)>;

// The reason of a failed run; "ok" when it succeeded.
std::string Outcome(const TWork& Work, int64_t Steps = 1) {
    bool Aborting = false;
    TProgressRec Progress(Aborting);
    if (IERunIsolated("Test", Progress, Steps, Work)) return "ok";
    EXPECT_TRUE(Aborting);
    return Progress.AbortReason;
}

// A read of memory that is never mapped, through an address the compiler cannot see through
// (not null, which the undefined-behaviour checker would report before the read).
std::string ReadUnmapped() {
    volatile uintptr_t Address = 16;
    return std::to_string(*reinterpret_cast<volatile int*>(Address));
}

TEST(IsolatedRun, WhatTheChildEndsWithReachesTheCaller) {
    const std::string Fault =
        kCheckedBuild ? "Test: the decoder stopped on damaged data (null-deref, reported by the "
                        "address checker on standard error)"
                      : "Test: the decoder stopped on damaged data (signal 11)";
    const struct {
        const char* Name;
        TWork Work;
        std::string Expected;
    } kCases[] = {
        {"done",
         [](TIEIsolatedState& S) {
             S.Step();
             return std::string();
         },
         "ok"},
        {"reason", [](TIEIsolatedState&) { return std::string("row 3 is cut"); },
         "Test: row 3 is cut"},
        {"exception",
         [](TIEIsolatedState&) -> std::string { throw std::runtime_error("no tables"); },
         "Test: no tables"},
        {"fault", [](TIEIsolatedState&) { return ReadUnmapped(); }, Fault},
    };
    for (const auto& c : kCases) EXPECT_EQ(Outcome(c.Work), c.Expected) << c.Name;
}

// An error the sanitizers' checks find in the child is one of our own code: the parent names
// it after the child's report and ends the program, so the test that met it fails.
TEST(IsolatedRunDeathTest, ErrorsFoundByTheChecksEndTheProgram) {
    if (!kCheckedBuild) GTEST_SKIP() << "only the sanitizer build checks the child";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TWork ReadPastEnd = [](TIEIsolatedState&) {
        std::vector<int> Row(4);
        volatile size_t Past = Row.size();
        return std::to_string(Row.data()[Past]);
    };
    EXPECT_DEATH(Outcome(ReadPastEnd),
                 "AddressSanitizer: heap-buffer-overflow.*Test: the sanitizers reported "
                 "heap-buffer-overflow in the isolated decoder");
    const TWork Overflow = [](TIEIsolatedState&) {
        volatile int Large = 0x7fffffff;
        return std::to_string(Large + 1);
    };
    EXPECT_DEATH(Outcome(Overflow),
                 "signed integer overflow.*Test: the sanitizers reported undefined "
                 "behaviour in the isolated decoder");
}

}  // namespace
}  // namespace tessaly
