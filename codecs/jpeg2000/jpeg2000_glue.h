// The meeting point with OpenJPEG: a library stream over a TIEStream, the message handlers,
// and owners for the library's objects.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "io/stream.h"

namespace tessaly::j2000 {

// What the stream callbacks and the message handlers share with a read or a write. The
// library is C: a stream exception is caught in the callback, the library sees a failed
// read or write, and the exception is raised again once the library has returned.
struct TJ2000Context {
    TIEStream* Stream = nullptr;
    int64_t Base = 0;  // stream position of the data's first byte
    std::exception_ptr StreamError;
    std::string Error;  // first error message of the library
};

struct TCodecDeleter {
    void operator()(opj_codec_t* C) const { opj_destroy_codec(C); }
};
struct TStreamDeleter {
    void operator()(opj_stream_t* S) const { opj_stream_destroy(S); }
};
struct TImageDeleter {
    void operator()(opj_image_t* I) const { opj_image_destroy(I); }
};
using TCodecPtr = std::unique_ptr<opj_codec_t, TCodecDeleter>;
using TStreamPtr = std::unique_ptr<opj_stream_t, TStreamDeleter>;
using TImagePtr = std::unique_ptr<opj_image_t, TImageDeleter>;

// A library stream reading (Input) or writing the context's stream from its Base position.
// Null when the library cannot make one.
TStreamPtr MakeStream(TJ2000Context& Ctx, bool Input);

// Routes the codec's errors into Ctx.Error (the first one is kept); warnings and
// information are dropped.
void SetHandlers(opj_codec_t* Codec, TJ2000Context& Ctx);

// Raises the stream exception a callback caught, if any.
inline void RethrowStreamError(const TJ2000Context& Ctx) {
    if (Ctx.StreamError) std::rethrow_exception(Ctx.StreamError);
}

}  // namespace tessaly::j2000
