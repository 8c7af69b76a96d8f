/*
 * Answers three process-wide questions: the single settings object, the machine's physical core
 * count, and its physical memory.
 */
#include "image/global_settings.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace tessaly {

TIEGlobalSettings& IEGlobalSettings() {
    // This is a function-local static, so it is built on the first call and that construction is
    // thread-safe.
    static TIEGlobalSettings settings;
    return settings;
}

static int CountPhysicalCores() {
    // Distinct (package, core) pairs of the kernel's CPU topology.
    std::set<std::pair<std::string, std::string>> cores;
    // The loop stops at the first CPU number that lacks either topology file. Hardware threads of
    // one core report the same pair and count once.
    for (int cpu = 0;; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream pkg(base + "physical_package_id"), core(base + "core_id");
        if (!pkg || !core) break;
        std::string p, c;
        pkg >> p;
        core >> c;
        cores.emplace(p, c);
    }
    if (!cores.empty()) return int(cores.size());
    unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

int IEPhysicalCoreCount() {
    static const int count = CountPhysicalCores();
    return count;
}

int64_t IEPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return int64_t(pages) * int64_t(size);
}

}  // namespace tessaly
