// The output formats a batch can write, in the order of the window's list: the entry's
// caption, the command line's word and the extension the output name gets. The list is made
// from the format descriptors of this build's families (every descriptor with an output
// choice, by its position), after the entry that keeps each source's format. The batch, the
// command line and the window all take it from here.
#pragma once

#include <span>
#include <string_view>

#include "io/format_descriptor.h"

namespace tessaly {

// Indexes into OutputFormats(); the value is also what BatchSettings::OutputFormatIndex
// holds (-1 when the window's list has no entry selected, which keeps the format like 0).
enum TOutputFormatIndex : int {
    ofKeep = 0,
    ofJPEG = 1,
    ofBMP = 2,
    ofGIF = 3,
    ofPCX = 4,
    ofPNG = 5,
    ofTGA = 6,
    ofTIFF = 7,
    ofJPEG2000 = 8,
    ofICO = 9,
    ofWBMP = 10,
    ofPS = 11,
    ofPDF = 12,
    ofSVG = 13,
    ofPSD = 14,
    ofHDP = 15,
    ofWebP = 16,
};

struct TOutputFormat {
    std::string_view Caption;    // the window's list entry (UTF-8), exactly as shown
    std::string_view Word;       // --format WORD; empty for ofKeep
    std::string_view Extension;  // of the output name; empty keeps the source's
    // The variant written with RLE compression (BMP only): its --format word, which also
    // asks for BMP_Compression = ioBMP_RLE, and the extension used while that is set.
    std::string_view RleWord;
    std::string_view RleExtension;
    // The format written (0 for ofKeep) and its descriptor's output choice (its save options
    // and colour depths; null for ofKeep).
    int FileType = 0;
    const TIEOutputChoice* Choice = nullptr;
};

// Every entry, indexed by TOutputFormatIndex.
std::span<const TOutputFormat> OutputFormats();
// The entries the window's list shows: all of them.
std::span<const TOutputFormat> WindowOutputFormats();

// The entry of an index, or null outside the list (so -1 is null).
const TOutputFormat* FindOutputFormat(int Index);

}  // namespace tessaly
