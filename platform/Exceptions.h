// Exceptions: the failures our class library raises, each carrying the text the user reads.
// Maps to: nothing in Qt; Qt reports failures through return values. These are ours.
// One catch site turns them into the error box, so every message is built where the facts are.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string Message() const { return what(); }
};

// A file that cannot be opened for reading: "Cannot open file NAME".
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A picture that cannot be read: its bytes run out, or they do not describe a picture we read.
class EBitmapError : public Exception {
public:
    using Exception::Exception;
};

// Floating point cannot trap on 0/0 in C++, so code that must fail there checks and throws this.
class EInvalidOp : public Exception {
public:
    using Exception::Exception;
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidOp = "Invalid floating point operation";
