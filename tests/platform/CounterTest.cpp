#include "Counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Counter, CountsNanosecondsForward)
{
    std::int64_t Frequency = 0, Before = 0, After = 0;
    EXPECT_TRUE(QueryPerformanceFrequency(&Frequency));
    EXPECT_EQ(Frequency, 1'000'000'000);
    EXPECT_TRUE(QueryPerformanceCounter(&Before));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(QueryPerformanceCounter(&After));
    // Only a lower bound: the sleep may take longer, never shorter.
    EXPECT_GE(After - Before, 20'000'000);
}
