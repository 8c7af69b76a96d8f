/*
 * Turns the named inputs into the run's file list before anything is loaded, and plans the names
 * the run will write. ExpandInputs walks folders into three vectors (files, mirrored subfolders,
 * shard keys) that stay index-aligned, and ReadFileList splits a list file or standard input into
 * paths. PlannedOutputNames lays out every file's names, one per size variant; FindNameClashes
 * scans that list for repeats, and NumberNameClashes resolves them by writing suffixes into
 * Settings.FileNameSuffixes. KeepShard then filters Files and its per-file vectors by the hash of
 * each shard key, so ShardKeys must have an entry for every index of Settings.Files.
 */
#include "app/batch/batch_plan.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "io/codec_table.h"
#include "io/params.h"
#include "io/registry.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// Only the last component is tested, so a file inside a hidden folder is left out because that
// folder is never entered, not by this test.
bool IsHidden(const fs::path& Name) {
    const std::string n = Name.filename().string();
    return !n.empty() && n[0] == '.';
}

// An empty path, which is the default Exclude, never matches, so every folder is entered. Any
// error from equivalent, such as a path that does not exist, counts as a different folder.
bool SameFolder(const fs::path& A, const fs::path& B) {
    if (A.empty() || B.empty()) return false;
    std::error_code ec;
    return fs::equivalent(A, B, ec);
}

}  // namespace

bool IsReadablePicture(const fs::path& File) {
    // Recognition goes by content. A type of 0 means no format matched, and a recognised format
    // still fails when its codec has no Read entry.
    const int type = IEFindFileFormat(File, 0);
    if (type == 0) return false;
    const TIECodecEntry* codec = IEFindCodec(type);
    return codec && codec->Read;
}

TBatchInputs ExpandInputs(const std::vector<fs::path>& Inputs, bool Recursive,
                          const fs::path& Exclude) {
    TBatchInputs out;
    for (const fs::path& input : Inputs) {
        std::error_code ec;
        // A path that does not exist or cannot be checked also reads as not a folder (is_directory
        // gives false and sets ec), so it goes in as a plain file.
        if (!fs::is_directory(input, ec)) {
            out.Files.push_back(input);
            // Each push into Files is matched by one into RelativeFolders and one into ShardKeys,
            // which keeps the three vectors index-aligned. An empty relative folder means the top
            // of the output folder.
            out.RelativeFolders.emplace_back();
            out.ShardKeys.push_back(input.filename().string());
            continue;
        }
        if (!Recursive) {
            out.Files.push_back(input);
            out.RelativeFolders.emplace_back();
            out.ShardKeys.push_back(input.filename().string());
            out.FoldersNotExpanded.push_back(input);
            continue;
        }
        std::vector<fs::path> found;
        // skip_permission_denied passes over folders that cannot be opened instead of ending the
        // walk. Any other error set in ec ends this input's walk and keeps what was found so far.
        fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code typeError;
            if (IsHidden(entry.path())) {
                // A hidden folder's descent is cancelled before the next increment, so nothing
                // inside it is visited.
                if (entry.is_directory(typeError)) it.disable_recursion_pending();
                continue;
            }
            // Links to folders are listed but never entered (the iterator does not follow
            // them), so a link loop cannot make the walk endless.
            if (entry.is_symlink(typeError)) {
                // A link to a folder is dropped here. A link to a file falls through to the tests
                // below, which follow the link, so it is kept like the file it points to.
                if (entry.is_directory(typeError)) continue;
            } else if (entry.is_directory(typeError)) {
                // The output folder itself is skipped, so files written there are not picked up as
                // inputs.
                if (SameFolder(entry.path(), Exclude)) it.disable_recursion_pending();
                continue;
            }
            // Named pipes, sockets and devices are listed too: they get a row saying what
            // they are instead of being passed over in silence (they are never opened to
            // look for a picture, which a pipe could block).
            if (entry.is_regular_file(typeError) || entry.is_fifo(typeError) ||
                entry.is_socket(typeError) || entry.is_block_file(typeError) ||
                entry.is_character_file(typeError))
                found.push_back(entry.path());
        }
        // Sorting gives the same order whatever order the file system lists entries in. Paths
        // compare component by component, so "a/z.jpg" comes before "a0.jpg" because "a" sorts
        // before "a0".
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found) {
            std::error_code typeError;
            // Only regular files are opened to check their content. Pipes, sockets and devices
            // fail the is_regular_file test, skip the check and are kept.
            if (fs::is_regular_file(file, typeError) && !IsReadablePicture(file)) continue;
            // Example: input /in and file /in/x/y.jpg give the relative folder x and the shard key
            // "x/y.jpg", with forward slashes on every platform.
            const fs::path rel = file.lexically_relative(input);
            out.Files.push_back(file);
            out.RelativeFolders.push_back(rel.parent_path());
            out.ShardKeys.push_back(rel.generic_string());
        }
    }
    return out;
}

std::optional<std::vector<fs::path>> ReadFileList(const fs::path& List, bool NulSeparated,
                                                  std::string& Error) {
    std::string text;
    // Only the whole path "-" selects standard input, so a file actually named - must be given as
    // ./-.
    if (List == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(List, std::ios::binary);
        if (!in) {
            Error = "cannot read the file list " + List.string();
            return std::nullopt;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Only bad() counts as a failure here. The eof and fail bits set by reading to the end are
        // normal.
        if (in.bad()) {
            Error = "cannot read the file list " + List.string();
            return std::nullopt;
        }
    }
    std::vector<fs::path> files;
    const char sep = NulSeparated ? '\0' : '\n';
    size_t start = 0;
    // Testing <= size runs one more pass after the last separator. Example: "a\nb\n" gives the
    // items "a", "b" and "", and the empty item is dropped. Empty text gives an empty list, not an
    // error.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        // Drops the CR of a CRLF line end. A trailing CR is kept in NUL-separated lists, where it
        // can be part of a name.
        if (!NulSeparated && !item.empty() && item.back() == '\r') item.pop_back();
        if (!item.empty()) files.emplace_back(item);
        start = end + 1;
    }
    return files;
}

namespace {

// Whether outputs are named with the BMP RLE extension, as the output options ask.
bool RleAsked(const BatchSettings& Settings) {
    // Starts from the run's default parameters and applies the save options. A bad option throws
    // and stops the rest from being applied, and the answer is judged on what was applied up to
    // that point.
    TIOParams probe;
    SetStartParams(probe);
    try {
        ApplyFieldSettings(probe, Settings.SaveOptions);
    } catch (...) {
    }
    return probe.BMP_Compression != ioBMP_UNCOMPRESSED;
}

std::string SuffixOf(const BatchSettings& Settings, size_t Index) {
    // An empty FileNameSuffixes means no file has a suffix. Otherwise it is indexed by file and
    // must hold one entry per file.
    return Settings.FileNameSuffixes.empty() ? std::string() : Settings.FileNameSuffixes[Index];
}

}  // namespace

namespace {

// The names file Index gets, one per size variant, with Suffix.
std::vector<fs::path> NamesOfFile(const std::vector<BatchSettings>& Variants, size_t Index,
                                  bool Rle, const std::string& Suffix) {
    std::vector<fs::path> names;
    for (const BatchSettings& v : Variants) names.push_back(RunOutputName(v, Index, Rle, Suffix));
    return names;
}

}  // namespace

std::vector<fs::path> PlannedOutputNames(const BatchSettings& Settings) {
    const bool rle = RleAsked(Settings);
    const std::vector<BatchSettings> variants = SizeVariants(Settings);
    std::vector<fs::path> names;
    // Names are grouped by file. With 3 files and 2 sizes, entries 0-1 belong to file 0, 2-3 to
    // file 1 and 4-5 to file 2, and FindNameClashes relies on this layout.
    names.reserve(Settings.Files.size() * variants.size());
    for (size_t i = 0; i < Settings.Files.size(); ++i)
        for (fs::path& name : NamesOfFile(variants, i, rle, SuffixOf(Settings, i)))
            names.push_back(std::move(name));
    return names;
}

std::vector<TNameClash> FindNameClashes(const BatchSettings& Settings) {
    const std::vector<fs::path> names = PlannedOutputNames(Settings);
    // This count must equal the number of SizeVariants: one when there are no sizes, else one per
    // size. Then i / perFile maps a name back to its file; for example, entry 5 with 2 sizes is
    // file 2.
    const size_t perFile = Settings.Sizes.empty() ? 1 : Settings.Sizes.size();
    std::map<fs::path, size_t> first;
    std::vector<TNameClash> clashes;
    for (size_t i = 0; i < names.size(); ++i) {
        // The map keeps the first file that claimed each name, and every later repeat adds one
        // clash against that first file.
        auto [it, inserted] = first.emplace(names[i], i / perFile);
        if (!inserted) clashes.push_back({it->second, i / perFile, names[i]});
    }
    return clashes;
}

void NumberNameClashes(BatchSettings& Settings) {
    // Makes FileNameSuffixes hold one entry per file so suffixes can be set by index. A vector of
    // the wrong length is replaced with empty suffixes.
    if (Settings.FileNameSuffixes.size() != Settings.Files.size())
        Settings.FileNameSuffixes.assign(Settings.Files.size(), std::string());
    const bool rle = RleAsked(Settings);
    const std::vector<BatchSettings> variants = SizeVariants(Settings);
    std::vector<std::vector<fs::path>> names;
    // taken holds every name any file would get, later files included, so a new suffix never lands
    // on a name another input already plans. given holds only the names handed out so far, in list
    // order.
    std::set<fs::path> taken;
    for (size_t i = 0; i < Settings.Files.size(); ++i) {
        names.push_back(NamesOfFile(variants, i, rle, SuffixOf(Settings, i)));
        taken.insert(names.back().begin(), names.back().end());
    }
    std::set<fs::path> given;
    for (size_t i = 0; i < names.size(); ++i) {
        // A file keeps its names only when none of its sizes hits a name already given. A single
        // hit renumbers all of its sizes together under one suffix.
        if (std::none_of(names[i].begin(), names[i].end(),
                         [&](const fs::path& n) { return given.count(n); })) {
            given.insert(names[i].begin(), names[i].end());
            continue;
        }
        // A later input of a name already given: the first free "name (k).ext" (for every
        // size of it).
        for (int k = 2;; ++k) {
            const std::string suffix = " (" + std::to_string(k) + ")";
            const std::vector<fs::path> candidates = NamesOfFile(variants, i, rle, suffix);
            if (std::any_of(candidates.begin(), candidates.end(),
                            [&](const fs::path& n) { return taken.count(n); }))
                continue;
            Settings.FileNameSuffixes[i] = suffix;
            taken.insert(candidates.begin(), candidates.end());
            given.insert(candidates.begin(), candidates.end());
            break;
        }
    }
}

uint64_t ShardHash(const std::string& Key) {
    // Each byte is taken as unsigned, so keys with bytes above 0x7F hash the same whether char is
    // signed or not.
    uint64_t h = 14695981039346656037ull;  // FNV-1a 64-bit offset basis
    for (unsigned char c : Key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void KeepShard(BatchSettings& Settings, const std::vector<std::string>& ShardKeys, int K, int N) {
    // With N of 0 or 1 every file is kept. A K outside 0..N-1 keeps no file, because the remainder
    // is always below N.
    if (N <= 1) return;
    // Numbers in names stay those of the whole run, so the shards' names do not clash.
    if (Settings.FileNumbers.empty())
        for (size_t i = 0; i < Settings.Files.size(); ++i)
            Settings.FileNumbers.push_back(int(i) + 1);
    // Copying Settings and then clearing the per-file vectors keeps every other setting, while the
    // loop refills those vectors in the kept files' order.
    BatchSettings kept = Settings;
    kept.Files.clear();
    kept.FileOutputFolders.clear();
    kept.FileNameSuffixes.clear();
    kept.FileNumbers.clear();
    for (size_t i = 0; i < Settings.Files.size(); ++i) {
        // Example: with N 3, a key whose hash is 7 belongs to shard 1. FileNumbers was filled
        // above, so every kept file keeps its whole-run number.
        if (ShardHash(ShardKeys[i]) % uint64_t(N) != uint64_t(K)) continue;
        kept.Files.push_back(Settings.Files[i]);
        // Per-file vectors that were empty stay empty, so they still mean "not used" in the shard.
        if (!Settings.FileOutputFolders.empty())
            kept.FileOutputFolders.push_back(Settings.FileOutputFolders[i]);
        if (!Settings.FileNameSuffixes.empty())
            kept.FileNameSuffixes.push_back(Settings.FileNameSuffixes[i]);
        kept.FileNumbers.push_back(Settings.FileNumbers[i]);
    }
    Settings = std::move(kept);
}

}  // namespace tessaly
