#include "AllocationProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::ptrdiff_t> Live { 0 };
std::atomic<std::ptrdiff_t> Highest { 0 };

void* Take(std::size_t Size)
{
    void* Block = std::malloc(std::max<std::size_t>(Size, 1));
    if (!Block)
        throw std::bad_alloc();
    const std::ptrdiff_t Now = Live += static_cast<std::ptrdiff_t>(malloc_usable_size(Block));
    std::ptrdiff_t Seen = Highest.load();
    while (Now > Seen && !Highest.compare_exchange_weak(Seen, Now)) { }
    return Block;
}

void Give(void* Block) noexcept
{
    if (!Block)
        return;
    Live -= static_cast<std::ptrdiff_t>(malloc_usable_size(Block));
    std::free(Block);
}

} // namespace

TAllocationProbe::TAllocationProbe()
    : Start(Live.load())
{
    Highest = Start;
}

std::ptrdiff_t TAllocationProbe::Peak() const
{
    return Highest.load() - Start;
}

std::ptrdiff_t TAllocationProbe::Held() const
{
    return Live.load() - Start;
}

void* operator new(std::size_t Size)
{
    return Take(Size);
}

void* operator new[](std::size_t Size)
{
    return Take(Size);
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
