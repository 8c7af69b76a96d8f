#include "io/isolated_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string_view>

// Built with the address checker (the sanitizer build, the fuzz targets): the child keeps the
// checkers, and the parent learns what they reported.
#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_CHECKED_CHILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_CHECKED_CHILD 1
#endif
#endif
#ifdef TESSALY_CHECKED_CHILD
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace tessaly {

TIESharedMemory::TIESharedMemory(size_t Bytes) {
    if (Bytes == 0) Bytes = 1;
    void* P = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (P == MAP_FAILED) return;
    fData = static_cast<uint8_t*>(P);
    fSize = Bytes;
}

TIESharedMemory::~TIESharedMemory() {
    if (fData) munmap(fData, fSize);
}

namespace {

constexpr size_t kMessageBytes = 512;
// A child that reports no step for this long is taken to be caught in a loop on damaged data.
constexpr auto kStallLimit = std::chrono::seconds(60);

// What a checker of the sanitizer build reported in the child before it ended it.
enum TCheckerReport : int {
    kNoReport = 0,
    kFoundByCheck,  // an error the checks found (an overflow, a use after free, a double
                    // free, undefined behaviour): a fault of our own code or of memory use
    kFault,         // a fault signal or an allocation beyond the checker's limits, which a
                    // library built without the checks meets on damaged data
};

struct TShared {
    TIEIsolatedState State;
    char Message[kMessageBytes];
    std::atomic<int> Checker{kNoReport};
    char CheckerKind[64];
};

#ifdef TESSALY_CHECKED_CHILD
TShared* ChildShared = nullptr;

// Runs in the child when a checker ends it, after its report was written to standard error.
void RecordCheckerReport() {
    if (!ChildShared) return;
    // The address checker's names for a fault signal, and for allocations it refused.
    static constexpr std::string_view kFaultKinds[] = {
        "null-deref",        "wild-addr-read",
        "wild-addr-write",   "wild-addr",
        "wild-jump",         "signal",
        "stack-overflow",    "out-of-memory",
        "calloc-overflow",   "allocation-size-too-big",
        "rss-limit-exceeded"};
    const char* Kind = "undefined behaviour";
    int Report = kFoundByCheck;
    if (__asan_report_present() && __asan_get_report_description()) {
        Kind = __asan_get_report_description();
        if (std::find(std::begin(kFaultKinds), std::end(kFaultKinds), Kind) !=
            std::end(kFaultKinds))
            Report = kFault;
    }
    size_t i = 0;
    for (; Kind[i] && i + 1 < sizeof ChildShared->CheckerKind; ++i)
        ChildShared->CheckerKind[i] = Kind[i];
    ChildShared->CheckerKind[i] = 0;
    ChildShared->Checker.store(Report);
}

// The address checker catches fault signals with a report of where they happened, so those
// keep its handlers. Each checker runtime the program loaded is told to record its report: GCC
// links the undefined-behaviour checker as a library of its own, with its own callback.
void KeepCheckers(TShared& Shared) {
    ChildShared = &Shared;
    __sanitizer_set_death_callback(RecordCheckerReport);
    if (void* Undefined = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        using TSetCallback = void (*)(void (*)());
        if (auto Set =
                reinterpret_cast<TSetCallback>(dlsym(Undefined, "__sanitizer_set_death_callback")))
            Set(RecordCheckerReport);
        dlclose(Undefined);
    }
    for (int Signal : {SIGILL, SIGABRT}) std::signal(Signal, SIG_DFL);
}
#endif

void Collect(TProgressRec& Progress, const TIEIsolatedState& State, int64_t& Seen, int64_t Steps) {
    const int64_t Done = std::min(State.Done.load(std::memory_order_relaxed), Steps);
    for (; Seen < Done; ++Seen) Progress.Step();
}

[[noreturn]] void RunChild(TShared& Shared,
                           const std::function<std::string(TIEIsolatedState&)>& Work) {
    // A fault in the child is the expected end of a damaged file, reported by the parent:
    // handlers installed for the program's own faults (crash reporters) stay out, and so does
    // a core file. A library's failed assertion (abort) counts as such a fault. The checkers
    // of a sanitizer build stay in, so a fault there is reported as what it is.
#ifdef TESSALY_CHECKED_CHILD
    KeepCheckers(Shared);
#else
    for (int Signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(Signal, SIG_DFL);
#endif
    const rlimit NoCore{0, 0};
    setrlimit(RLIMIT_CORE, &NoCore);
    std::string Message;
    try {
        Message = Work(Shared.State);
    } catch (const std::exception& E) {
        Message = E.what();
        if (Message.empty()) Message = "failed";
    } catch (...) {
        Message = "failed";
    }
    std::strncpy(Shared.Message, Message.c_str(), kMessageBytes - 1);
    // _exit: no destructors, buffers or exit handlers of the caller's copy run in the child.
    _exit(Message.empty() ? 0 : 1);
}

}  // namespace

bool IERunIsolated(const char* Name, TProgressRec& Progress, int64_t Steps,
                   const std::function<std::string(TIEIsolatedState&)>& Work) {
    TIESharedMemory Memory(sizeof(TShared));
    if (!Memory.Ok()) return IEFail(Progress, Name, ": cannot map memory for the decoder");
    TShared& Shared = *new (Memory.Data()) TShared();
    // The child holds the pipe's write end; its end (however it ends) wakes the poll below.
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return IEFail(Progress, Name, ": cannot start the decoder (", std::strerror(errno), ")");
    const pid_t Child = fork();
    if (Child < 0) {
        const int Error = errno;
        close(Pipe[0]);
        close(Pipe[1]);
        return IEFail(Progress, Name, ": cannot start the decoder (", std::strerror(Error), ")");
    }
    if (Child == 0) {
        close(Pipe[0]);
        RunChild(Shared, Work);
    }
    close(Pipe[1]);
    int64_t Seen = 0;
    int Status = 0;
    auto LastStep = std::chrono::steady_clock::now();
    for (;;) {
        pollfd P{Pipe[0], POLLIN, 0};
        poll(&P, 1, 50);
        const int64_t Before = Seen;
        Collect(Progress, Shared.State, Seen, Steps);
        const auto Now = std::chrono::steady_clock::now();
        if (Seen != Before) LastStep = Now;
        const pid_t R = waitpid(Child, &Status, WNOHANG);
        if (R == Child) break;
        if (R < 0 && errno != EINTR) {
            close(Pipe[0]);
            return IEFail(Progress, Name, ": lost the decoder (", std::strerror(errno), ")");
        }
        const bool Stalled = Now - LastStep > kStallLimit;
        if (Progress.Aborting || Stalled) {
            kill(Child, SIGKILL);
            while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
            }
            close(Pipe[0]);
            if (Stalled && !Progress.Aborting)
                return IEFail(Progress, Name, ": the decoder made no progress for ",
                              std::chrono::seconds(kStallLimit).count(), " seconds");
            return false;
        }
        if (P.revents & (POLLHUP | POLLERR)) {
            // The child closed its end by ending; a fork made meanwhile by another thread may
            // still hold a copy, so wait for the child itself.
            while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    close(Pipe[0]);
    Collect(Progress, Shared.State, Seen, Steps);
    Shared.CheckerKind[sizeof Shared.CheckerKind - 1] = 0;
    if (Shared.Checker.load() == kFoundByCheck) {
        // An error of our own code, which the checkers end the program for everywhere else:
        // the parent ends too, so the run or test that met it fails.
        std::fprintf(stderr,
                     "%s: the sanitizers reported %s in the isolated decoder (report above)\n",
                     Name, Shared.CheckerKind);
        std::abort();
    }
    if (Shared.Checker.load() == kFault)
        return IEFail(Progress, Name, ": the decoder stopped on damaged data (", Shared.CheckerKind,
                      ", reported by the address checker on standard error)");
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return true;
    if (WIFSIGNALED(Status))
        return IEFail(Progress, Name, ": the decoder stopped on damaged data (signal ",
                      WTERMSIG(Status), ")");
    Shared.Message[kMessageBytes - 1] = 0;
    if (Shared.Message[0]) return IEFail(Progress, Name, ": ", Shared.Message);
    return IEFail(Progress, Name, ": the decoder stopped on damaged data (exit status ",
                  WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ")");
}

}  // namespace tessaly
