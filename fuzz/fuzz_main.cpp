// Replays inputs through a fuzz target without libFuzzer: every regular file under each
// argument (a file or a folder, searched recursively) is passed once to
// LLVMFuzzerTestOneInput. Missing arguments are skipped, so a target without seeds passes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {
void RunFile(const std::filesystem::path& P, int& Count) {
    std::ifstream F(P, std::ios::binary);
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(F)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    ++Count;
}
}  // namespace

int main(int argc, char** argv) {
    int Count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path Arg = argv[i];
        std::error_code Ec;
        if (std::filesystem::is_regular_file(Arg, Ec)) {
            RunFile(Arg, Count);
        } else if (std::filesystem::is_directory(Arg, Ec)) {
            for (const auto& E : std::filesystem::recursive_directory_iterator(Arg))
                if (E.is_regular_file()) RunFile(E.path(), Count);
        }
    }
    std::printf("replayed %d inputs\n", Count);
    return 0;
}
