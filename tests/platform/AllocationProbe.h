// Counts the bytes the test program holds on the heap, so that a test can say how much an
// operation took at its peak and how much it kept, and fails an allocation on purpose, so that
// a test can see what running out of memory there does. Linked into one test program only: it
// replaces the global operator new and delete there.
#pragma once

#include <cstddef>

class TAllocationProbe {
public:
    // Measures from now; one probe at a time.
    TAllocationProbe();
    // The most bytes held above the start at any moment since.
    std::ptrdiff_t Peak() const;
    // The bytes held above the start now.
    std::ptrdiff_t Held() const;

private:
    std::ptrdiff_t Start;
};

// While it lives, the Nth allocation through operator new from now on fails, as it does when
// memory runs out: std::bad_alloc, or a null pointer from the nothrow forms. One at a time.
class TAllocationFault {
public:
    explicit TAllocationFault(long Nth);
    ~TAllocationFault();
    TAllocationFault(const TAllocationFault&) = delete;
    TAllocationFault& operator=(const TAllocationFault&) = delete;
    // Whether that allocation came, and failed.
    bool Struck() const;
};
