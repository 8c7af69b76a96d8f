// The boundary to the JPEG library: an error manager that turns library errors into a
// return value, and source and destination managers over plain byte callbacks.
//
// Library errors leave through longjmp. Every library call is made through JpegCall, whose
// frame holds the jump target and nothing with a destructor; the callbacks below never let a
// C++ exception cross the library's C frames: they store it and the caller rethrows it once
// the library call has returned.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "io/params.h"

namespace tessaly {

struct TJpegErrorMgr {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    int WarningTot = 0;
    int WarningCode = 0;
    char Message[JMSG_LENGTH_MAX] = {};
    // Warnings that the entropy-coded data are damaged (a bad Huffman code, a marker inside
    // the data, a lost restart): the picture then shows garbage or grey where they are. The
    // first one's text is kept.
    int DamageTot = 0;
    char DamageMessage[JMSG_LENGTH_MAX] = {};
    // Set by the source or destination manager when the stream raised; rethrown by the caller.
    std::exception_ptr StreamError;
};

// Installs the error manager into a fresh compress or decompress object (before creating it).
jpeg_error_mgr* JpegInitError(TJpegErrorMgr& Err);

// Runs Fn (one or a few library calls). Returns false when the library raised an error; the
// message is in Err.Message. Fn must not own objects with destructors (the jump skips them).
template <class Fn>
bool JpegCall(TJpegErrorMgr& Err, Fn&& F) {
    if (setjmp(Err.jump)) return false;
    F();
    return true;
}

// Rethrows the stream exception a source or destination manager stored during the last call.
void RethrowStreamError(const TJpegErrorMgr& Err);

// The library's DCT method for the option.
J_DCT_METHOD DctMethod(TIOJPEGDctMethod Method);

// Reads up to Len bytes into Buf; 0 means the end of the data. May throw.
using TJpegReadFn = std::function<size_t(uint8_t* Buf, size_t Len)>;
// Writes all Len bytes or throws.
using TJpegWriteFn = std::function<void(const uint8_t* Buf, size_t Len)>;

struct TJpegSourceMgr {
    jpeg_source_mgr pub{};
    TJpegReadFn Read;
    std::vector<uint8_t> Buffer;
    std::vector<uint8_t> Prefix;  // bytes read ahead while looking for the start marker
    bool PrefixUsed = false;
    bool Eof = false;  // the data ended before the library was done
    TJpegErrorMgr* Err = nullptr;
};

// Points the decompressor at Src, which keeps Read and an optional prefix handed out first.
void JpegSetSource(j_decompress_ptr Cinfo, TJpegSourceMgr& Src);

struct TJpegDestMgr {
    jpeg_destination_mgr pub{};
    TJpegWriteFn Write;
    std::vector<uint8_t> Buffer;
    TJpegErrorMgr* Err = nullptr;
};

void JpegSetDest(j_compress_ptr Cinfo, TJpegDestMgr& Dst);

// Stops a decompression that reads more scans than any sane file has (a hostile
// progressive file can otherwise make the library loop over empty scans for minutes).
struct TJpegScanGuard {
    jpeg_progress_mgr pub{};
    int MaxScans = 1000;
};
void JpegSetScanGuard(j_decompress_ptr Cinfo, TJpegScanGuard& Guard);

}  // namespace tessaly
