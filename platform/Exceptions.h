// Exceptions: the failures our class library raises, each carrying the text the user reads.
// Maps to: nothing in Qt; Qt reports failures through return values. These are ours.
// One catch site turns them into the error box, so every message is built where the facts are.
// Beside the user's text a failure may carry a reason for developers (the header field and its
// value, the check that failed, the system's error) and the file it concerns; the box shows
// the message alone, standard error shows the rest on a second line.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message, std::string Why = {}, std::string About = {})
        : std::runtime_error(Message)
        , FReason(std::move(Why))
        , FSubject(std::move(About))
    {
    }
    // Plain words for developers, or empty.
    const std::string& Reason() const { return FReason; }
    // The file the failure concerns, as an absolute path, or empty.
    const std::string& Subject() const { return FSubject; }
    void SetSubject(std::string Value) { FSubject = std::move(Value); }

private:
    std::string FReason;
    std::string FSubject;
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

// Memory ran out while a picture was read or shown: a std::bad_alloc, or a library's own
// out-of-memory error. Its reason says where; standard error adds the limit the system sets on
// the process's memory, if any.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidOp = "Invalid floating point operation";
inline constexpr const char* SOutOfMemory = "Not enough memory to show the picture";
