/*
 * Connects libjpeg to the library's streams and error handling. JpegInitError installs handlers
 * that put a fatal error's text in Message and longjmp back to JpegCall, and that count warnings.
 * The source and destination managers buffer the Read and Write callbacks, store any exception in
 * the shared error manager, and leave RethrowStreamError to raise it after the library call
 * returns. JpegInitError must come first, since both setters copy Cinfo->err.
 */
#include "codecs/jpeg_core/jpeg_glue.h"

#include <cstring>

#include <jerror.h>

namespace tessaly {

namespace {

// Bytes per read or write; the setters only grow a smaller buffer to this size, so a larger one is
// kept.
constexpr size_t kBufferSize = 65536;

// Relies on pub being the first member of TJpegErrorMgr.
TJpegErrorMgr* ErrOf(j_common_ptr Cinfo) { return reinterpret_cast<TJpegErrorMgr*>(Cinfo->err); }

[[noreturn]] void OnErrorExit(j_common_ptr Cinfo) {
    TJpegErrorMgr* err = ErrOf(Cinfo);
    (*Cinfo->err->format_message)(Cinfo, err->Message);
    // The text is formatted before the jump so that the caller finds it in Message once JpegCall
    // returns false.
    std::longjmp(err->jump, 1);
}

void OnEmitMessage(j_common_ptr Cinfo, int Level) {
    // libjpeg passes -1 for warnings and 0 or more for trace levels.
    if (Level >= 0) return;  // trace messages
    TJpegErrorMgr* err = ErrOf(Cinfo);
    ++err->WarningTot;
    err->WarningCode = Cinfo->err->msg_code;
    ++Cinfo->err->num_warnings;
    switch (Cinfo->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            // Only the first damage warning's text is kept; later ones just raise DamageTot.
            if (err->DamageTot++ == 0) (*Cinfo->err->format_message)(Cinfo, err->DamageMessage);
            break;
        default:  // about headers and markers: the pixels are as coded
            break;
    }
}

// Discards output: messages reach the caller only through the error manager's fields.
void OnOutputMessage(j_common_ptr) {}

// --- source -------------------------------------------------------------------------------

void SrcInit(j_decompress_ptr) {}

boolean SrcFill(j_decompress_ptr Cinfo) {
    auto* src = reinterpret_cast<TJpegSourceMgr*>(Cinfo->src);
    // The prefix is served once, as its own buffer, before Read is ever called.
    if (!src->PrefixUsed && !src->Prefix.empty()) {
        src->PrefixUsed = true;
        src->pub.next_input_byte = src->Prefix.data();
        src->pub.bytes_in_buffer = src->Prefix.size();
        return TRUE;
    }
    src->PrefixUsed = true;
    size_t n = 0;
    // After the end or a stored exception, Read is not called again, so each later fill serves the
    // end marker again.
    if (!src->Eof && !src->Err->StreamError) {
        try {
            n = src->Read(src->Buffer.data(), src->Buffer.size());
        } catch (...) {
            src->Err->StreamError = std::current_exception();
            n = 0;
        }
    }
    if (n == 0) {
        // The data ended early: hand the library an end-of-image marker, as it expects, and
        // remember the truncation so that the reader can report it.
        src->Eof = true;
        WARNMS(Cinfo, JWRN_JPEG_EOF);
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->Buffer.data();
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void SrcSkip(j_decompress_ptr Cinfo, long Count) {
    auto* src = reinterpret_cast<TJpegSourceMgr*>(Cinfo->src);
    if (Count <= 0) return;
    // Example: Count 70000 with 1000 buffered drops those 1000, fills 65536 and drops them all,
    // fills again, then advances 3464.
    while (Count > long(src->pub.bytes_in_buffer)) {
        Count -= long(src->pub.bytes_in_buffer);
        SrcFill(Cinfo);  // never suspends
        // At the end the buffer holds only the end marker; it stays unskipped so the library still
        // finds it.
        if (src->Eof) return;
    }
    src->pub.next_input_byte += Count;
    src->pub.bytes_in_buffer -= size_t(Count);
}

void SrcTerm(j_decompress_ptr) {}

// --- destination --------------------------------------------------------------------------

void DstInit(j_compress_ptr Cinfo) {
    auto* dst = reinterpret_cast<TJpegDestMgr*>(Cinfo->dest);
    dst->pub.next_output_byte = dst->Buffer.data();
    dst->pub.free_in_buffer = dst->Buffer.size();
}

// Writes Len bytes; a stream exception is stored and turned into a library error.
void DstFlush(j_compress_ptr Cinfo, size_t Len) {
    auto* dst = reinterpret_cast<TJpegDestMgr*>(Cinfo->dest);
    bool failed = false;
    try {
        // Catching here keeps a stream exception out of the library's C frames.
        dst->Write(dst->Buffer.data(), Len);
    } catch (...) {
        dst->Err->StreamError = std::current_exception();
        failed = true;
    }
    if (failed)
        ERREXIT(Cinfo, JERR_FILE_WRITE);  // outside the handler: the jump skips no C++ frame
}

boolean DstEmpty(j_compress_ptr Cinfo) {
    auto* dst = reinterpret_cast<TJpegDestMgr*>(Cinfo->dest);
    // The library calls this only when the buffer is full, so the whole buffer is written.
    DstFlush(Cinfo, dst->Buffer.size());
    dst->pub.next_output_byte = dst->Buffer.data();
    dst->pub.free_in_buffer = dst->Buffer.size();
    return TRUE;
}

void DstTerm(j_compress_ptr Cinfo) {
    auto* dst = reinterpret_cast<TJpegDestMgr*>(Cinfo->dest);
    // Bytes the library has put in the buffer since the last flush.
    size_t len = dst->Buffer.size() - dst->pub.free_in_buffer;
    if (len > 0) DstFlush(Cinfo, len);
}

void OnProgress(j_common_ptr Cinfo) {
    // Only a decompressor counts scans.
    if (!Cinfo->is_decompressor) return;
    auto* guard = reinterpret_cast<TJpegScanGuard*>(Cinfo->progress);
    auto* d = reinterpret_cast<j_decompress_ptr>(Cinfo);
    if (d->input_scan_number > guard->MaxScans) {
        Cinfo->err->msg_code = JERR_NOT_COMPILED;  // any fatal code; the message is replaced
        TJpegErrorMgr* err = ErrOf(Cinfo);
        std::snprintf(err->Message, sizeof err->Message, "too many scans (more than %d)",
                      guard->MaxScans);
        // Skips format_message, so the text written above stays in Message.
        std::longjmp(err->jump, 1);
    }
}

}  // namespace

jpeg_error_mgr* JpegInitError(TJpegErrorMgr& Err) {
    jpeg_std_error(&Err.pub);
    Err.pub.error_exit = OnErrorExit;
    Err.pub.emit_message = OnEmitMessage;
    Err.pub.output_message = OnOutputMessage;
    return &Err.pub;
}

void JpegSetSource(j_decompress_ptr Cinfo, TJpegSourceMgr& Src) {
    if (Src.Buffer.size() < kBufferSize) Src.Buffer.resize(kBufferSize);
    Src.Err = reinterpret_cast<TJpegErrorMgr*>(Cinfo->err);
    Src.pub.init_source = SrcInit;
    Src.pub.fill_input_buffer = SrcFill;
    Src.pub.skip_input_data = SrcSkip;
    Src.pub.resync_to_restart = jpeg_resync_to_restart;
    Src.pub.term_source = SrcTerm;
    // An empty buffer makes the library call SrcFill on its first read.
    Src.pub.bytes_in_buffer = 0;
    Src.pub.next_input_byte = nullptr;
    Cinfo->src = &Src.pub;
}

void JpegSetDest(j_compress_ptr Cinfo, TJpegDestMgr& Dst) {
    if (Dst.Buffer.size() < kBufferSize) Dst.Buffer.resize(kBufferSize);
    Dst.Err = reinterpret_cast<TJpegErrorMgr*>(Cinfo->err);
    Dst.pub.init_destination = DstInit;
    Dst.pub.empty_output_buffer = DstEmpty;
    Dst.pub.term_destination = DstTerm;
    Cinfo->dest = &Dst.pub;
}

void JpegSetScanGuard(j_decompress_ptr Cinfo, TJpegScanGuard& Guard) {
    Guard.pub.progress_monitor = OnProgress;
    Cinfo->progress = &Guard.pub;
}

void RethrowStreamError(const TJpegErrorMgr& Err) {
    if (Err.StreamError) std::rethrow_exception(Err.StreamError);
}

// Any value other than IFAST and FLOAT maps to JDCT_ISLOW.
J_DCT_METHOD DctMethod(TIOJPEGDctMethod Method) {
    switch (Method) {
        case ioJPEG_IFAST:
            return JDCT_IFAST;
        case ioJPEG_FLOAT:
            return JDCT_FLOAT;
        default:
            return JDCT_ISLOW;
    }
}

}  // namespace tessaly
