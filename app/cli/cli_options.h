// Command-line parsing of tessaly-cli: words in, a command with its options out, or a
// one-line usage message. Each command's options are one table (names, how each takes its
// value, what it sets); CLI11 reads the words by those tables, and the options are applied
// in the order typed. Parsing reads no file but a preset (--preset) and writes none; it
// tests that the output folder exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_plan.h"
#include "app/batch/batch_run.h"
#include "app/batch/preset.h"

namespace tessaly {

enum class TCliCommand { Help, Version, Batch, Convert, Info, Formats };

struct TCliOptions {
    TCliCommand Command = TCliCommand::Help;
    // Help: the command whose help was asked for ("batch --help"), Help for all of it
    TCliCommand HelpTopic = TCliCommand::Help;
    // batch; for convert the settings of its one file (--resize, --filter, --keep-aspect,
    // --effect, -i, -o, ...); -i for info
    BatchSettings Batch;
    bool Quiet = false;
    // batch: how the inputs become the run's files
    bool Recursive = false;
    std::vector<std::filesystem::path> FilesFrom;  // lists of inputs ("-": standard input)
    bool NulSeparated = false;                     // -0: the lists are NUL-separated
    TClashPolicy OnClash = TClashPolicy::Skip;
    std::filesystem::path Report;  // empty: no report
    int ShardIndex = 0, ShardCount = 1;
    // batch: the preset the options were laid on, and the file to save the settings in
    std::filesystem::path Preset, SavePreset;
    // convert
    std::filesystem::path In, Out;
    // info
    std::vector<std::filesystem::path> Files;
};

struct TCliParse {
    std::optional<TCliOptions> Options;
    std::string Error;  // the usage message when Options is empty
};

TCliParse ParseCommandLine(const std::vector<std::string>& Args);

// Strict decimal integer (optional sign, digits only, fits in int).
std::optional<int> ParseInt(const std::string& Text);

// "grey", "sepia", "negative"; false for anything else.
bool SetEffect(BatchSettings& Settings, const std::string& Name);

// An output format word or index 0..15 -> index; "rle" also asks for RLE compression.
std::optional<int> ParseFormat(const std::string& Text, bool* Rle);

// The help of Topic: the whole of it for TCliCommand::Help, else the usage and part of that
// command, how options are spelled, and the exit status.
std::string HelpText(TCliCommand Topic = TCliCommand::Help);

// Every name of every option Command takes ("--recursive", "-r", ...), from its tables: what
// the help and the bash completion must offer.
std::vector<std::string> CommandOptionNames(TCliCommand Command);

}  // namespace tessaly
