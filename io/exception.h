// The exceptions of the library. Every fixed message that the dispatch, the streams or a
// codec raises is an EIEException (or derived from it), so callers can catch one type.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

class EIEException : public std::runtime_error {
  public:
    explicit EIEException(const std::string& Message) : std::runtime_error(Message) {}
};

// A stream could not be opened, read, written or positioned.
class EIEStreamError : public EIEException {
  public:
    using EIEException::EIEException;
};

// A file could not be opened for reading or created for writing.
class EIEFileOpenError : public EIEStreamError {
  public:
    using EIEStreamError::EIEStreamError;
};

// ReadBuffer met the end of the stream before the requested count.
class EIEReadError : public EIEStreamError {
  public:
    using EIEStreamError::EIEStreamError;
};

// WriteBuffer could not write the requested count (disk full, closed descriptor, ...).
class EIEWriteError : public EIEStreamError {
  public:
    using EIEStreamError::EIEStreamError;
};

}  // namespace tessaly
