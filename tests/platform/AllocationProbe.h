// Counts the bytes the test program holds on the heap, so that a test can say how much an
// operation took at its peak and how much it kept. Linked into one test program only: it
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
