/*
 * Replaces the global operator new and delete, so that heap use can be measured and one chosen
 * allocation made to fail. The forms of new go through TryTake, directly or by way of Take, and
 * the forms of delete through Give; these two keep the shared atomic counters. A probe remembers
 * the live count at its start and reports differences from it, while a fault arms a countdown that
 * TryTake runs down.
 */
#include "AllocationProbe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Constant-initialised, so allocations made while other globals are being constructed already find
// valid counters.
std::atomic<std::ptrdiff_t> Live { 0 };
std::atomic<std::ptrdiff_t> Highest { 0 };
// Allocations to go before the one that fails; 0 when no fault is set.
std::atomic<long> Countdown { 0 };
std::atomic<bool> Failed { false };

// Every form of operator new takes its block from malloc and every form of delete gives it
// back to free, so a block is freed the way it was taken whichever pair the caller uses (the
// sanitizers check that), and the count sees all of them: GoogleTest, for one, allocates with
// new (std::nothrow).
void* Allocate(std::size_t Size, std::size_t Alignment) noexcept
{
    // malloc(0) may return null, which the callers would take for running out of memory.
    Size = std::max<std::size_t>(Size, 1);
    if (Alignment <= alignof(std::max_align_t))
        return std::malloc(Size);
    void* Block = nullptr;
    return ::posix_memalign(&Block, Alignment, Size) == 0 ? Block : nullptr;
}

void* TryTake(std::size_t Size, std::size_t Alignment = 0) noexcept
{
    // With Nth = 3 the count goes 2, 1, 0 and the third call fails; at 0 the test is skipped, so
    // later calls succeed again. A failed call leaves Live and Highest alone.
    if (Countdown.load() > 0 && --Countdown == 0) {
        Failed = true;
        return nullptr;
    }
    void* Block = Allocate(Size, Alignment);
    if (!Block)
        return nullptr;
    // Counts the usable size, which may exceed Size, because Give can ask for the same figure
    // again from the pointer alone.
    const std::ptrdiff_t Now = Live += static_cast<std::ptrdiff_t>(malloc_usable_size(Block));
    std::ptrdiff_t Seen = Highest.load();
    // A failed exchange reloads Seen, so the loop ends once this thread's total is stored or
    // another has stored one as high.
    while (Now > Seen && !Highest.compare_exchange_weak(Seen, Now)) { }
    return Block;
}

void* Take(std::size_t Size, std::size_t Alignment = 0)
{
    void* Block = TryTake(Size, Alignment);
    if (!Block)
        throw std::bad_alloc();
    return Block;
}

std::size_t AlignmentOf(std::align_val_t Alignment)
{
    return static_cast<std::size_t>(Alignment);
}

void Give(void* Block) noexcept
{
    if (!Block)
        return;
    // The size must be read before free, while the block is still valid.
    Live -= static_cast<std::ptrdiff_t>(malloc_usable_size(Block));
    std::free(Block);
}

} // namespace

TAllocationProbe::TAllocationProbe()
    : Start(Live.load())
{
    // Drops any earlier peak. From a start of 1000, a rise to 1500 and a fall to 1200 give Peak
    // 500 and Held 200.
    Highest = Start;
}

std::ptrdiff_t TAllocationProbe::Peak() const
{
    return Highest.load() - Start;
}

// Negative when blocks taken before the start have since been freed.
std::ptrdiff_t TAllocationProbe::Held() const
{
    return Live.load() - Start;
}

TAllocationFault::TAllocationFault(long Nth)
{
    // Cleared before the countdown is armed, so a strike cannot be wiped out.
    Failed = false;
    Countdown = Nth;
}

TAllocationFault::~TAllocationFault()
{
    // Disarms a fault whose allocation never came, so it cannot hit later code.
    Countdown = 0;
}

bool TAllocationFault::Struck() const
{
    return Failed.load();
}

void* operator new(std::size_t Size)
{
    return Take(Size);
}

void* operator new[](std::size_t Size)
{
    return Take(Size);
}

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    return TryTake(Size);
}

void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
    return TryTake(Size);
}

void* operator new(std::size_t Size, std::align_val_t Alignment)
{
    return Take(Size, AlignmentOf(Alignment));
}

void* operator new[](std::size_t Size, std::align_val_t Alignment)
{
    return Take(Size, AlignmentOf(Alignment));
}

void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    return TryTake(Size, AlignmentOf(Alignment));
}

void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    return TryTake(Size, AlignmentOf(Alignment));
}

void operator delete(void* Block) noexcept
{
    Give(Block);
}

void operator delete[](void* Block) noexcept
{
    Give(Block);
}

void operator delete(void* Block, std::size_t) noexcept
{
    Give(Block);
}

void operator delete[](void* Block, std::size_t) noexcept
{
    Give(Block);
}

void operator delete(void* Block, const std::nothrow_t&) noexcept
{
    Give(Block);
}

void operator delete[](void* Block, const std::nothrow_t&) noexcept
{
    Give(Block);
}

void operator delete(void* Block, std::align_val_t) noexcept
{
    Give(Block);
}

void operator delete[](void* Block, std::align_val_t) noexcept
{
    Give(Block);
}

void operator delete(void* Block, std::size_t, std::align_val_t) noexcept
{
    Give(Block);
}

void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept
{
    Give(Block);
}

void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Give(Block);
}

void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Give(Block);
}
