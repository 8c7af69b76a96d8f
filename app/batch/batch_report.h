// The report of a batch for scripts: one record per input, as JSON Lines or, for a name
// ending in ".csv", as CSV with a header row. Each record is written and flushed as soon as
// its row is known, so the report is complete and valid for every row printed, also when
// the run is interrupted.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/batch/batch_run.h"

namespace tessaly {

class TBatchReport {
  public:
    // Creates the report file; never replaces an existing file. Nothing (with Error set)
    // when the file exists or cannot be created.
    static std::unique_ptr<TBatchReport> Create(const std::filesystem::path& Name,
                                                std::string& Error);
    ~TBatchReport();
    TBatchReport(const TBatchReport&) = delete;
    TBatchReport& operator=(const TBatchReport&) = delete;

    // Appends the record of one input. False when the write failed.
    bool Write(const std::filesystem::path& Source, const FileOutcome& Outcome);

    // One record as text, with its line end (exposed for tests).
    static std::string JsonRecord(const std::filesystem::path& Source, const FileOutcome& Outcome);
    static std::string CsvRecord(const std::filesystem::path& Source, const FileOutcome& Outcome);
    static std::string CsvHeader();

  private:
    TBatchReport(std::FILE* File, bool Csv) : fFile(File), fCsv(Csv) {}
    std::FILE* fFile;
    bool fCsv;
};

}  // namespace tessaly
