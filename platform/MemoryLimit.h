// MemoryLimit: what the program says when memory runs out.
// Maps to: getrlimit's RLIMIT_AS (ulimit -v) and RLIMIT_DATA (ulimit -d), and mmap.
// Ours:    the words for such a limit, and a probe of whether memory is nearly used up.
// Left out: the machine's free memory. With the kernel's usual overcommit an allocation fails
//          only under a limit; past the machine's memory the kernel stops the process itself.
#pragma once

#include <cstddef>

// "; the address space is limited to 90 MiB (ulimit -v)", the data limit likewise, or empty
// when the system sets neither: what a reason adds when memory ran out. Written into Text,
// cut to fit Size, allocating nothing.
void MemoryLimitWords(char* Text, std::size_t Size);

// Whether the process could not take Bytes more of address space just now: a step that failed
// then most likely failed for want of memory, whatever it said; a step about to begin would
// most likely fail.
bool MemoryIsShort(std::size_t Bytes);
