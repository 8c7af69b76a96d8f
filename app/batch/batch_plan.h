// Planning a batch before anything is read or written: folder trees expanded into the
// pictures they hold, output names that two inputs would share found (and numbered when the
// user asks), and the inputs split into shards so that several machines share one job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"

namespace tessaly {

// The inputs of a run after folders were expanded, in run order.
struct TBatchInputs {
    std::vector<std::filesystem::path> Files;
    // Per file: the folder under the output folder that mirrors where it was found
    // ("" for files named directly and for files at the top of a named folder).
    std::vector<std::filesystem::path> RelativeFolders;
    // Per file: its path relative to the input it came from (the file name for files named
    // directly); stable across machines, so shards are chosen by it.
    std::vector<std::string> ShardKeys;
    // Named inputs that are folders while folders are not expanded.
    std::vector<std::filesystem::path> FoldersNotExpanded;
};

// Expands the named inputs in order. A named file stays as it is, picture or not (its row
// will say when it cannot be read). With Recursive, a named folder gives every regular file
// below it that a reader of this build recognises by its content, sorted by path; hidden
// entries (names starting with ".") are left out, symbolic links to folders are not
// followed (so link loops end), and the folder Exclude (the output folder) is not entered.
// Without Recursive a folder stays in the list (it fails to load, as in the window).
TBatchInputs ExpandInputs(const std::vector<std::filesystem::path>& Inputs, bool Recursive,
                          const std::filesystem::path& Exclude = {});

// True when a reader of this build recognises the file by its content.
bool IsReadablePicture(const std::filesystem::path& File);

// Reads a list of inputs: one per line (empty lines skipped, a trailing "\r" dropped), or
// separated by NUL bytes. "-" reads standard input. Nothing on failure, with Error set.
std::optional<std::vector<std::filesystem::path>> ReadFileList(const std::filesystem::path& List,
                                                               bool NulSeparated,
                                                               std::string& Error);

// The output names the run will give, computed before any file is loaded: the folder of each
// file (FileOutputFolders or OutputFolder), the naming rule, the format's extension and the
// suffixes in FileNameSuffixes. With format 2 and RLE asked for through the output options
// the extension is ".rle". With several sizes, each file's names for its sizes in turn, the
// largest first (SizeVariants).
std::vector<std::filesystem::path> PlannedOutputNames(const BatchSettings& Settings);

// Two inputs that would be saved under the same name: Later would be skipped (or numbered).
struct TNameClash {
    size_t First;
    size_t Later;
    std::filesystem::path Output;
};
std::vector<TNameClash> FindNameClashes(const BatchSettings& Settings);

// Gives every later input of a clash the suffix " (2)", " (3)", ... (FileNameSuffixes), so
// that no two planned names are equal; the first input of each name keeps it.
void NumberNameClashes(BatchSettings& Settings);

enum class TClashPolicy { Skip, Number, Fail };

// Stable 64-bit hash of a shard key (FNV-1a over its bytes), the same on every machine.
uint64_t ShardHash(const std::string& Key);
// Keeps only the files whose key falls into shard K of N (0 <= K < N): FileOutputFolders and
// FileNameSuffixes are filtered alongside Files.
void KeepShard(BatchSettings& Settings, const std::vector<std::string>& ShardKeys, int K, int N);

}  // namespace tessaly
