// The size rule: what a picture of a given size is resampled to. One function decides for
// the picture loaded whole and for the rows streamed from the reader, so the two paths give
// the same bytes.
#pragma once

#include <optional>
#include <string>

#include "proc/picture_proc.h"

namespace tessaly {

struct BatchSettings;

// A resample as TPictureProc::Resample takes it: the target box (0 keeps a side, -1 derives
// it in proportion), the filter and whether the aspect ratio is kept inside the box.
struct TSizeRequest {
    int Width = 0;
    int Height = 0;
    TResampleFilter Filter = rfLanczos3;
    bool KeepAspect = false;
};

// What the settings ask of a W x H picture; nothing when they leave it as it is. The batch
// rule: enlarge when either side is below the target, shrink when either is above (enlarge
// wins), both to the target box. With ResampleAlways every picture is resampled to it.
std::optional<TSizeRequest> SizeRule(int W, int H, const BatchSettings& Settings);

// The exact size the size rule gives a W x H picture: false when it leaves the picture alone
// (no request, or a request for the size it has), else what TPictureProc::Resample makes of
// the request. A request it cannot size (both sides negative) gives false too.
bool SizeRuleTarget(int W, int H, const BatchSettings& Settings, int& Width, int& Height);

// Applies the size rule to the picture Proc is attached to.
void ApplySizeRule(TPictureProc& Proc, const BatchSettings& Settings);

// A filter's name without its "rf" prefix, any letter case ("lanczos3", "rfLanczos3") -> its
// TResampleFilter value; nothing for other words.
std::optional<int> ParseFilter(const std::string& Name);
// The lower-case name of a filter value ("lanczos3"); "?" outside the enumeration.
const char* FilterName(int Filter);

}  // namespace tessaly
