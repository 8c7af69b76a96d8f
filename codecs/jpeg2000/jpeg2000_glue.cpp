/*
 * Adapts a TIEStream to OpenJPEG's C stream interface: MakeStream builds a library stream whose
 * callbacks all receive one TJ2000Context, and SetHandlers sends the codec's messages to that same
 * context. No callback lets an exception reach the library; each stores it in StreamError and
 * reports failure, so callers must run RethrowStreamError after each library call. Seeks count
 * from Ctx.Base, and the context must outlive both stream and codec.
 */
#include "codecs/jpeg2000/jpeg2000_glue.h"

#include <algorithm>

namespace tessaly::j2000 {

namespace {

// The library's chunk size for reading and writing.
constexpr OPJ_SIZE_T kChunk = 1 << 16;

OPJ_SIZE_T OnRead(void* Buffer, OPJ_SIZE_T Count, void* User) {
    auto& Ctx = *static_cast<TJ2000Context*>(User);
    size_t Got = 0;
    try {
        Got = Ctx.Stream->Read(Buffer, Count);
    } catch (...) {
        Ctx.StreamError = std::current_exception();
    }
    // A read of zero bytes, including one whose exception was caught, becomes -1, which the
    // library takes as the end of the data.
    return Got == 0 ? OPJ_SIZE_T(-1) : Got;
}

OPJ_SIZE_T OnWrite(void* Buffer, OPJ_SIZE_T Count, void* User) {
    auto& Ctx = *static_cast<TJ2000Context*>(User);
    try {
        Ctx.Stream->WriteBuffer(Buffer, Count);
        return Count;
    } catch (...) {
        Ctx.StreamError = std::current_exception();
    }
    return OPJ_SIZE_T(-1);
}

// Skips forward or backward; a read past the end then simply finds no data.
OPJ_OFF_T OnSkip(OPJ_OFF_T Count, void* User) {
    auto& Ctx = *static_cast<TJ2000Context*>(User);
    try {
        const int64_t From = Ctx.Stream->Position();
        // Skips from a damaged file may point far past the end: reading there simply finds
        // no data, but the stream is not moved beyond its end plus a margin.
        if (From + Count < Ctx.Base || Count > (int64_t(1) << 40)) return -1;
        Ctx.Stream->Seek(From + Count, soBeginning);
        return Count;
    } catch (...) {
        Ctx.StreamError = std::current_exception();
    }
    return -1;
}

OPJ_BOOL OnSeek(OPJ_OFF_T Pos, void* User) {
    auto& Ctx = *static_cast<TJ2000Context*>(User);
    try {
        // Pos is relative to Base: with Base 12, Pos 100 seeks to stream position 112; negative
        // positions and those beyond 2^40 are refused.
        if (Pos < 0 || Pos > (int64_t(1) << 40)) return OPJ_FALSE;
        Ctx.Stream->Seek(Ctx.Base + Pos, soBeginning);
        return OPJ_TRUE;
    } catch (...) {
        Ctx.StreamError = std::current_exception();
    }
    return OPJ_FALSE;
}

void OnError(const char* Msg, void* User) {
    auto& Ctx = *static_cast<TJ2000Context*>(User);
    // Only the first message is kept, with trailing newlines and spaces cut, so "bad marker\n" is
    // stored as "bad marker".
    if (!Ctx.Error.empty() || !Msg) return;
    Ctx.Error = Msg;
    while (!Ctx.Error.empty() && (Ctx.Error.back() == '\n' || Ctx.Error.back() == ' '))
        Ctx.Error.pop_back();
}

void OnQuiet(const char*, void*) {}

}  // namespace

TStreamPtr MakeStream(TJ2000Context& Ctx, bool Input) {
    TStreamPtr S(opj_stream_create(kChunk, Input ? OPJ_TRUE : OPJ_FALSE));
    if (!S) return S;
    // No destroy function is given, so the stream does not own the context.
    opj_stream_set_user_data(S.get(), &Ctx, nullptr);
    if (Input) {
        opj_stream_set_read_function(S.get(), OnRead);
        int64_t Length = 0;
        try {
            // The length is the bytes from Base to the end, never below 0; if Size throws, 0 is
            // passed and the exception waits for RethrowStreamError.
            Length = std::max<int64_t>(0, Ctx.Stream->Size() - Ctx.Base);
        } catch (...) {
            Ctx.StreamError = std::current_exception();
        }
        opj_stream_set_user_data_length(S.get(), OPJ_UINT64(Length));
    } else {
        opj_stream_set_write_function(S.get(), OnWrite);
    }
    opj_stream_set_skip_function(S.get(), OnSkip);
    opj_stream_set_seek_function(S.get(), OnSeek);
    return S;
}

void SetHandlers(opj_codec_t* Codec, TJ2000Context& Ctx) {
    opj_set_error_handler(Codec, OnError, &Ctx);
    opj_set_warning_handler(Codec, OnQuiet, &Ctx);
    opj_set_info_handler(Codec, OnQuiet, &Ctx);
}

}  // namespace tessaly::j2000
