#include "MemoryLimit.h"

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

// Appends the words for one limit at Used, if the system sets it; returns the new end.
std::size_t AddLimit(char* Text, std::size_t Size, std::size_t Used, int Resource, const char* What,
    const char* Option)
{
    struct rlimit Limit = {};
    if (Used + 1 >= Size || ::getrlimit(Resource, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY)
        return Used;
    const int Added
        = std::snprintf(Text + Used, Size - Used, "; the %s is limited to %llu MiB (ulimit %s)",
            What, static_cast<unsigned long long>(Limit.rlim_cur >> 20), Option);
    return Added < 0 ? Used : std::min(Size - 1, Used + static_cast<std::size_t>(Added));
}

} // namespace

void MemoryLimitWords(char* Text, std::size_t Size)
{
    if (Size == 0)
        return;
    Text[0] = '\0';
    const std::size_t Used = AddLimit(Text, Size, 0, RLIMIT_AS, "address space", "-v");
    AddLimit(Text, Size, Used, RLIMIT_DATA, "data size", "-d");
}

bool MemoryIsShort(std::size_t Bytes)
{
    // Writable and private, so that it counts against both limits; never touched, so that it
    // costs no memory.
    void* Probe = ::mmap(
        nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Probe == MAP_FAILED)
        return true;
    ::munmap(Probe, Bytes);
    return false;
}
