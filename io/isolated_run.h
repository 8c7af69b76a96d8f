// Running a third-party decoder that may fault on hostile data in a child process, so that a
// damaged file fails its own load instead of ending the program (and the batch with it).
//
//     TIESharedMemory Rows(Bytes);                      // made before the child exists
//     IERunIsolated("HD Photo", Progress, Rows.Size() / Stride, [&](TIEIsolatedState& S) {
//         ... decode into Rows.Data(), S.Step() per row ...
//         return std::string();                         // or the reason it failed
//     });
//
// The child is a fork of the caller: it sees the caller's memory as it was, and only what it
// writes into a TIESharedMemory reaches the caller. It must not touch file descriptors the
// caller keeps using (a FILE*'s offset is shared with the child): decode from memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/progress.h"

namespace tessaly {

// Anonymous memory shared with child processes forked after it was made; zero-filled.
class TIESharedMemory {
  public:
    explicit TIESharedMemory(size_t Bytes);
    ~TIESharedMemory();
    TIESharedMemory(const TIESharedMemory&) = delete;
    TIESharedMemory& operator=(const TIESharedMemory&) = delete;

    bool Ok() const { return fData != nullptr; }
    uint8_t* Data() const { return fData; }
    size_t Size() const { return fSize; }

  private:
    uint8_t* fData = nullptr;
    size_t fSize = 0;
};

// What the child reports while it runs; lives in shared memory.
struct TIEIsolatedState {
    std::atomic<int64_t> Done{0};
    void Step() { Done.fetch_add(1, std::memory_order_relaxed); }
};

// Runs Work in a child process. Work returns an empty text on success, else the reason it
// failed; an exception it throws counts as failure with the exception's text. The caller's
// Progress advances with the child's Step() calls (Steps in all) and an abort set there stops
// the child, as does a minute without a step (a decoder caught in a loop). True when Work
// succeeded; otherwise false after IEFail with Name and the reason ("stopped on damaged data
// (signal 11)" when the child faulted).
//
// Built with the sanitizers, the child keeps them: a fault signal there is reported by the
// address checker on standard error and fails the load with the checker's name for it
// ("wild-addr-read"), and an error that the checks of our own code found (an overflow, a use
// after free, undefined behaviour) ends this process too, as it would without the child.
bool IERunIsolated(const char* Name, TProgressRec& Progress, int64_t Steps,
                   const std::function<std::string(TIEIsolatedState&)>& Work);

}  // namespace tessaly
