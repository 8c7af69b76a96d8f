// The dates of the batch's files: the date a photo was taken (its EXIF DateTimeOriginal) and
// a file's modification time, for output names ({date}) and for outputs that keep their
// source's date. The operating-system calls for file times live here.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly {

// A moment to the nanosecond, as the file system stores it.
struct TFileTime {
    std::time_t Seconds = 0;
    long Nanoseconds = 0;
    bool operator==(const TFileTime&) const = default;
};

// An EXIF date ("YYYY:MM:DD HH:MM:SS", local time, as cameras write it; "-" or " " between
// the date's parts accepted too) as a moment; nothing for an empty, zero or malformed date.
std::optional<TFileTime> ParseExifDate(const std::string& Text);

// The modification time of File (links followed); nothing when it cannot be read.
std::optional<TFileTime> ModificationTime(const std::filesystem::path& File);

// Gives the open file Fd the modification time Time (the access time too). False on failure.
bool SetModificationTime(int Fd, const TFileTime& Time);

// "YYYY-MM-DD" of a moment in local time.
std::string DateText(const TFileTime& Time);

}  // namespace tessaly
