/*
 * Converts between date texts and file times. ParseExifDate checks the digits, separators and
 * field ranges before handing the fields to mktime in local time, and rejects dates that mktime
 * would roll over into the next month. ModificationTime and SetModificationTime read and write
 * file times at nanosecond precision, and DateText formats a moment as a local date.
 */
#include "app/batch/file_dates.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

namespace tessaly {

std::optional<TFileTime> ParseExifDate(const std::string& Text) {
    // Positions of the digits in "YYYY:MM:DD HH:MM:SS"; anything shorter or with other
    // characters there is no date.
    if (Text.size() < 19) return std::nullopt;
    int parts[6];
    // Offsets and widths of the six numeric fields: year, month, day, hour, minute and second.
    const size_t starts[6] = {0, 5, 8, 11, 14, 17};
    const size_t lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        int v = 0;
        for (size_t k = 0; k < lengths[i]; ++k) {
            const unsigned char c = Text[starts[i] + k];
            if (!std::isdigit(c)) return std::nullopt;
            v = v * 10 + (c - '0');
        }
        parts[i] = v;
    }
    for (size_t sep : {4u, 7u})
        if (Text[sep] != ':' && Text[sep] != '-') return std::nullopt;
    if ((Text[10] != ' ' && Text[10] != 'T') || Text[13] != ':' || Text[16] != ':')
        return std::nullopt;
    // Seconds may reach 60 to allow for a leap second. Digits cannot be negative, so the hour,
    // minute and second need no lower bound. A zero year, month or day fails here.
    if (parts[0] < 1 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 ||
        parts[3] > 23 || parts[4] > 59 || parts[5] > 60)
        return std::nullopt;
    std::tm t{};
    t.tm_year = parts[0] - 1900;
    t.tm_mon = parts[1] - 1;
    t.tm_mday = parts[2];
    t.tm_hour = parts[3];
    t.tm_min = parts[4];
    t.tm_sec = parts[5];
    t.tm_isdst = -1;  // the camera's clock: whatever daylight saving said then
    const std::time_t seconds = std::mktime(&t);
    // mktime moves a day that does not exist (31 February) into the next month.
    if (seconds == std::time_t(-1) || t.tm_mday != parts[2]) return std::nullopt;
    return TFileTime{seconds, 0};
}

std::optional<TFileTime> ModificationTime(const std::filesystem::path& File) {
    struct stat st;
    if (::stat(File.c_str(), &st) != 0) return std::nullopt;
    return TFileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool SetModificationTime(int Fd, const TFileTime& Time) {
    // futimens takes the access time first and the modification time second, and both get Time.
    const struct timespec times[2] = {{Time.Seconds, Time.Nanoseconds},
                                      {Time.Seconds, Time.Nanoseconds}};
    return ::futimens(Fd, times) == 0;
}

std::string DateText(const TFileTime& Time) {
    std::tm t{};
    // If localtime_r cannot convert the seconds, the result is the zero date text.
    if (!::localtime_r(&Time.Seconds, &t)) return "0000-00-00";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

}  // namespace tessaly
