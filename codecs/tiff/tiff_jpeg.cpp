/*
 * Decodes and reassembles the JPEG data that TIFF pages carry, through the JPEG library glue.
 * TIFFDecodeJpegBlock hands the library optional shared tables and then one block's data from
 * memory, checks the frame against the block's width, height, sample count and precision, and
 * copies each decoded row into a tightly packed output buffer. TIFFJpegFrameSize reads the size
 * from a frame header, and TIFFBuildOldJpegStream turns old-style interchange data and strips into
 * one stream the library can decode. Each of these relies on FindSegment, which walks marker
 * segments by their lengths.
 */
#include "codecs/tiff/tiff_jpeg.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpeg_core/jpeg_glue.h"
#include "io/byte_writer.h"

namespace tessaly {

namespace {

// Destroys the decompressor on every return after it was created, error returns included.
struct TDecompressGuard {
    jpeg_decompress_struct* c;
    ~TDecompressGuard() { jpeg_destroy_decompress(c); }
};

// Hands the library Bytes and then the end of the data.
void SetMemorySource(j_decompress_ptr Cinfo, TJpegSourceMgr& Src, std::span<const uint8_t> Bytes) {
    Src.Prefix.assign(Bytes.begin(), Bytes.end());
    Src.PrefixUsed = false;
    Src.Eof = false;
    // Read yields no bytes, so the copied Prefix is all the library gets.
    Src.Read = [](uint8_t*, size_t) -> size_t { return 0; };
    JpegSetSource(Cinfo, Src);
}

// The position of the segment with marker Marker in a stream of segments that starts with
// SOI, or npos; stops at the first scan (a scan's data has no length to skip).
size_t FindSegment(std::span<const uint8_t> S, uint8_t Marker) {
    // Starts after the two-byte SOI; a segment needs its marker and length, hence i + 4. A segment
    // at 2 with length 0x0010 moves i to 2 + 2 + 16 = 20.
    size_t i = 2;
    while (i + 4 <= S.size()) {
        if (S[i] != 0xFF) return std::string::npos;
        const uint8_t M = S[i + 1];
        if (M == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (M == Marker) return i;
        // EOI or SOS ends the walk; a length below 2 would not even cover its own field, so the
        // data is treated as unreadable.
        if (M == 0xD9 || M == 0xDA) return std::string::npos;
        const size_t Len = size_t(S[i + 2]) << 8 | S[i + 3];
        if (Len < 2) return std::string::npos;
        i += 2 + Len;
    }
    return std::string::npos;
}

}  // namespace

bool TIFFDecodeJpegBlock(std::span<const uint8_t> Tables, std::span<const uint8_t> Data,
                         const TTIFFJpegBlock& Block, std::vector<uint8_t>& Out, std::string& Why,
                         std::string* Damage) {
    if (Damage) Damage->clear();
    // Rows are packed with no padding: 16 pixels of 3 samples make 48 bytes. The buffer is
    // zero-filled first, so rows or columns the frame does not cover stay 0.
    const size_t RowBytes = size_t(Block.Width) * size_t(Block.Components);
    Out.assign(RowBytes * size_t(Block.Height), 0);

    TJpegErrorMgr Err;
    jpeg_decompress_struct Cinfo{};
    Cinfo.err = JpegInitError(Err);
    // JpegCall turns a library error into false, with the text in Err.Message.
    if (!JpegCall(Err, [&] { jpeg_create_decompress(&Cinfo); })) {
        Why = std::string("JPEG library: ") + Err.Message;
        return false;
    }
    TDecompressGuard Guard{&Cinfo};
    Cinfo.mem->max_memory_to_use = Block.MaxMemory;
    TJpegScanGuard Scans;
    JpegSetScanGuard(&Cinfo, Scans);

    TJpegSourceMgr Src;
    if (!Tables.empty()) {
        SetMemorySource(&Cinfo, Src, Tables);
        // FALSE lets a tables-only stream pass; the tables stay in Cinfo for the data read after
        // it.
        if (!JpegCall(Err, [&] { jpeg_read_header(&Cinfo, FALSE); })) {
            Why = std::string("JPEG tables: ") + Err.Message;
            return false;
        }
    }
    // The data replaces the tables as the source; the tables already read remain in effect.
    SetMemorySource(&Cinfo, Src, Data);
    // The library meets an end-of-image marker where the data ends, not a read past it.
    if (Data.size() < 2 || Data[Data.size() - 2] != 0xFF || Data[Data.size() - 1] != 0xD9)
        Src.Prefix.insert(Src.Prefix.end(), {0xFF, 0xD9});
    if (!JpegCall(Err, [&] { jpeg_read_header(&Cinfo, TRUE); })) {
        Why = std::string("JPEG header: ") + Err.Message;
        return false;
    }
    if (Cinfo.num_components != Block.Components) {
        Why = "JPEG data of " + std::to_string(Cinfo.num_components) + " components for " +
              std::to_string(Block.Components) + " samples";
        return false;
    }
    // A frame far larger than the block would make the library allocate for nothing.
    const uint64_t Area = uint64_t(Cinfo.image_width) * Cinfo.image_height;
    // For a 256 x 256 block the limit is 4 x 65536 + 4194304 = 4456448 pixels of frame area.
    if (Area > 4 * uint64_t(Block.Width) * uint64_t(Block.Height) + (uint64_t(1) << 22)) {
        Why = "JPEG frame of " + std::to_string(Cinfo.image_width) + " x " +
              std::to_string(Cinfo.image_height) + " for a block of " +
              std::to_string(Block.Width) + " x " + std::to_string(Block.Height);
        return false;
    }
    if (Cinfo.data_precision != 8) {
        Why = "JPEG data of " + std::to_string(Cinfo.data_precision) + "-bit precision";
        return false;
    }
    // The directory, not the stream's own markers, says what the components are: YCbCr
    // becomes R, G, B; anything else is delivered as coded.
    if (Block.Photometric == 6 && Block.Components == 3) {
        Cinfo.jpeg_color_space = JCS_YCbCr;
        Cinfo.out_color_space = JCS_RGB;
    } else {
        Cinfo.jpeg_color_space = JCS_UNKNOWN;
        Cinfo.out_color_space = JCS_UNKNOWN;
    }
    // Fancy upsampling only affects subsampled chroma; the block chooses it.
    Cinfo.do_fancy_upsampling = Block.FancyUpsampling ? TRUE : FALSE;
    if (!JpegCall(Err, [&] { jpeg_start_decompress(&Cinfo); })) {
        Why = std::string("JPEG decoding: ") + Err.Message;
        return false;
    }
    // Only up to the block's width and height is copied; a wider frame's extra columns are
    // dropped.
    const size_t Cols = std::min<size_t>(Cinfo.output_width, size_t(Block.Width));
    const int Rows = int(std::min<JDIMENSION>(Cinfo.output_height, JDIMENSION(Block.Height)));
    std::vector<uint8_t> Line(size_t(Cinfo.output_width) * size_t(Cinfo.output_components));
    JSAMPROW Target = Line.data();
    for (int y = 0; y < Rows; ++y) {
        JDIMENSION Got = 0;
        // A call returning no row is treated as a failure, since the loop would otherwise never
        // advance.
        if (!JpegCall(Err, [&] { Got = jpeg_read_scanlines(&Cinfo, &Target, 1); }) || Got == 0) {
            Why = "JPEG data at row " + std::to_string(y) + ": " + Err.Message;
            return false;
        }
        std::memcpy(Out.data() + size_t(y) * RowBytes, Line.data(),
                    Cols * size_t(Block.Components));
    }
    // Only the first warning text is kept, with the total count appended when there were more.
    if (Damage && Err.DamageTot > 0)
        *Damage = std::string(Err.DamageMessage) +
                  (Err.DamageTot > 1 ? " (" + std::to_string(Err.DamageTot) + " such warnings)"
                                     : std::string());
    return true;
}

bool TIFFJpegFrameSize(std::span<const uint8_t> Stream, int& Width, int& Height, int& Components) {
    if (Stream.size() < 4 || Stream[0] != 0xFF || Stream[1] != 0xD8) return false;
    // Frame markers are tried in code order, skipping DHT (C4), JPG (C8) and DAC (CC), so the
    // lowest code present wins, not the first in the stream. After marker and length, F[0] is
    // precision, F[1..2] height, F[3..4] width, F[5] the component count; At + 10 keeps those
    // bytes inside the stream.
    for (uint8_t M = 0xC0; M <= 0xCF; ++M) {
        if (M == 0xC4 || M == 0xC8 || M == 0xCC) continue;  // tables and extensions
        const size_t At = FindSegment(Stream, M);
        if (At == std::string::npos || At + 10 > Stream.size()) continue;
        const uint8_t* F = Stream.data() + At + 4;
        Height = F[1] << 8 | F[2];
        Width = F[3] << 8 | F[4];
        Components = F[5];
        return true;
    }
    return false;
}

std::vector<uint8_t> TIFFBuildOldJpegStream(std::span<const uint8_t> Interchange,
                                            const std::vector<std::vector<uint8_t>>& Strips,
                                            int64_t RowsPerStrip, std::string& Why) {
    std::vector<uint8_t> S;
    if (Interchange.size() < 4 || Interchange[0] != 0xFF || Interchange[1] != 0xD8) {
        Why = "old-style JPEG: no JPEG stream at the interchange-format offset";
        return S;
    }
    // A whole stream: the strips are (or lie inside) its scan.
    const size_t Sos = FindSegment(Interchange, 0xDA);
    // With a scan already present, the interchange data is used as it stands.
    if (Sos != std::string::npos) return {Interchange.begin(), Interchange.end()};

    // Tables and frame header only: the strips hold the scan, each strip coded on its own.
    size_t End = Interchange.size();
    // Cuts at EOI so that what is appended lands before the end of the image.
    const size_t Eoi = FindSegment(Interchange, 0xD9);
    if (Eoi != std::string::npos) End = Eoi;
    // A baseline frame header is preferred, else an extended one.
    const size_t Sof = FindSegment(Interchange.first(End), 0xC0) != std::string::npos
                           ? FindSegment(Interchange.first(End), 0xC0)
                           : FindSegment(Interchange.first(End), 0xC1);
    if (Sof == std::string::npos || Sof + 10 > End) {
        Why = "old-style JPEG: no frame header at the interchange-format offset";
        return S;
    }
    const uint8_t* F = Interchange.data() + Sof + 4;
    const int Height = F[1] << 8 | F[2], Width = F[3] << 8 | F[4], Comps = F[5];
    // Each component takes 3 bytes from F[6]: identifier, sampling factors, quantisation table.
    if (Comps < 1 || Comps > 4 || Sof + 10 + size_t(Comps) * 3 > End || Width < 1) {
        Why = "old-style JPEG: frame header of " + std::to_string(Comps) + " components";
        return S;
    }
    // The largest sampling factors set the MCU size.
    int MaxH = 1, MaxV = 1;
    for (int c = 0; c < Comps; ++c) {
        MaxH = std::max(MaxH, F[7 + 3 * c] >> 4);
        MaxV = std::max(MaxV, F[7 + 3 * c] & 15);
    }
    S.assign(Interchange.begin(), Interchange.begin() + ptrdiff_t(End));
    const bool HasRestart = FindSegment(Interchange.first(End), 0xDD) != std::string::npos;
    if (!HasRestart && Strips.size() > 1 && Height > 0) {
        // Every strip but the last covers RowsPerStrip rows: a whole number of MCU rows.
        const int64_t Rows = RowsPerStrip > 0 ? std::min<int64_t>(RowsPerStrip, Height) : Height;
        const int64_t McuH = 8 * MaxV, McuW = 8 * MaxH;
        // With 16 rows, MaxV 2 (MCU 16 high), width 100 and MaxH 2 (MCU 16 wide): 1 MCU row x 7
        // columns gives an interval of 7, so each strip ends at a restart and strips coded
        // separately can be joined with RST markers.
        const int64_t Interval = (Rows + McuH - 1) / McuH * ((Width + McuW - 1) / McuW);
        // The interval must fit the 16-bit field of the DRI segment.
        if (Interval > 0 && Interval <= 0xFFFF) {
            TIEByteWriter W(S);
            W.U16BE(0xFFDD);  // define restart interval
            W.U16BE(4);
            W.U16BE(Interval);
        }
    }
    for (size_t i = 0; i < Strips.size(); ++i) {
        std::span<const uint8_t> D(Strips[i]);
        // A strip that starts with its own scan header keeps it; otherwise one is built from the
        // frame's component identifiers.
        if (i == 0) {
            if (D.size() < 2 || D[0] != 0xFF || D[1] != 0xDA) {
                // No scan header: the usual one, tables 0 for the first component, 1 else.
                TIEByteWriter W(S);
                W.U16BE(0xFFDA);  // start of scan
                W.U16BE(6 + 2 * Comps);
                W.U8(Comps);
                for (int c = 0; c < Comps; ++c) {
                    S.push_back(F[6 + 3 * c]);
                    S.push_back(c == 0 ? 0x00 : 0x11);
                }
                // Spectral range 0 to 63 and no successive approximation: a sequential scan.
                S.insert(S.end(), {0, 63, 0});
            }
        } else if (!HasRestart) {
            S.push_back(0xFF);
            // Restart markers cycle RST0 to RST7: the second strip gets RST0, the ninth RST7, the
            // tenth RST0 again.
            S.push_back(uint8_t(0xD0 + (i - 1) % 8));
        }
        // A strip's own EOI is dropped so that the stream has one EOI only, at its end.
        if (D.size() >= 2 && D[D.size() - 2] == 0xFF && D[D.size() - 1] == 0xD9)
            D = D.first(D.size() - 2);
        S.insert(S.end(), D.begin(), D.end());
    }
    S.push_back(0xFF);
    S.push_back(0xD9);
    return S;
}

}  // namespace tessaly
