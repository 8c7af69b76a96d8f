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
#include <cstring>
#include <exception>
#include <new>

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

struct TShared {
    TIEIsolatedState State;
    char Message[kMessageBytes];
};

void Collect(TProgressRec& Progress, const TIEIsolatedState& State, int64_t& Seen, int64_t Steps) {
    const int64_t Done = std::min(State.Done.load(std::memory_order_relaxed), Steps);
    for (; Seen < Done; ++Seen) Progress.Step();
}

[[noreturn]] void RunChild(TShared& Shared,
                           const std::function<std::string(TIEIsolatedState&)>& Work) {
    // A fault in the child is the expected end of a damaged file, reported by the parent:
    // handlers installed for the program's own faults (crash reporters, sanitizers) stay out,
    // and so does a core file. A library's failed assertion (abort) counts as such a fault.
    for (int Signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(Signal, SIG_DFL);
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
