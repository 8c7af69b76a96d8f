#include "image/storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "image/global_settings.h"

namespace tessaly {

TIEHeapBlock IEAllocAligned(size_t Size) {
    TIEHeapBlock b;
    // A block larger than the machine's memory could only be promised by overcommit and
    // would kill the process when touched; refuse it so the caller can go to disk or fail.
    const int64_t phys = IEPhysicalMemory();
    if (Size > SIZE_MAX - 128 || (phys > 0 && uint64_t(Size) > uint64_t(phys))) return b;
    // Size + 128 bytes, the first 64-byte boundary in the block is the start.
    b.Raw = static_cast<uint8_t*>(std::malloc(Size + 128));
    if (!b.Raw) return b;
    uintptr_t p = reinterpret_cast<uintptr_t>(b.Raw);
    b.Aligned = b.Raw + ((64 - (p & 63)) & 63);
    return b;
}

void IEFreeAligned(TIEHeapBlock& Block) {
    std::free(Block.Raw);
    Block = {};
}

static std::string TempFolder() {
    const std::string& def = IEGlobalSettings().DefTempPath;
    if (!def.empty()) return def;
    const char* env = std::getenv("TMPDIR");
    if (env && *env) return env;
    return "/tmp";
}

uint8_t* IEMapTempFile(size_t Size) {
    if (Size == 0) return nullptr;
    std::string templ = TempFolder() + "/IMGXXXXXX";
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Unlinked at once: the space is returned when the mapping goes, even if the process is
    // killed.
    unlink(templ.c_str());
    // The blocks are reserved now: a sparse file on a full disk would fail later, inside a
    // pixel write, with a bus error instead of a clean allocation failure.
    void* map = MAP_FAILED;
    struct statvfs vfs;
    const bool fits =
        fstatvfs(fd, &vfs) != 0 || uint64_t(Size) / vfs.f_frsize < uint64_t(vfs.f_bavail);
    if (fits && Size <= size_t(INT64_MAX) && posix_fallocate(fd, 0, off_t(Size)) == 0) {
        map = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
}

void IEUnmapTempFile(uint8_t* Map, size_t Size) {
    if (Map) munmap(Map, Size);
}

}  // namespace tessaly
