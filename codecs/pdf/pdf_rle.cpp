/*
 * Run-length codes a byte span for PDF's RunLengthDecode filter, appending to Out without clearing
 * it.
 */
#include "codecs/pdf/pdf_rle.h"

namespace tessaly {

void IEPDFRunLengthEncode(std::span<const uint8_t> Data, std::vector<uint8_t>& Out) {
    const size_t n = Data.size();
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && Data[i + run] == Data[i]) ++run;
        if (run >= 2) {
            // A run of 5 gives 252; the longest run, 128, gives 129, so a run's count byte is
            // never 128, the end marker.
            Out.push_back(uint8_t(257 - run));
            Out.push_back(Data[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        do {
            ++i;
        } while (i < n && i - start < 128 && Data[i - 1] != Data[i]);
        Out.push_back(uint8_t(i - start - 1));
        Out.insert(Out.end(), Data.begin() + std::ptrdiff_t(start),
                   Data.begin() + std::ptrdiff_t(i));
    }
    Out.push_back(128);
}

}  // namespace tessaly
