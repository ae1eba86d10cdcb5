// Exact answers for the pixel arithmetic, worked out in integers from the formulas alone, to
// hold the floating-point and vector code against.
#pragma once

#include <cstdint>

// Num / Den rounded to the nearest integer, exact halves to the even one. Den > 0.
inline std::int64_t RoundHalfEven(std::int64_t Num, std::int64_t Den)
{
    std::int64_t Floor = Num / Den;
    std::int64_t Rest = Num % Den;
    if (Rest < 0) {
        Floor -= 1;
        Rest += Den;
    }
    if (2 * Rest > Den || (2 * Rest == Den && Floor % 2 != 0))
        return Floor + 1;
    return Floor;
}

// 160 - 0.4 L + (h / 2) (L - 128) / 128, over the common denominator 1280.
inline std::uint8_t ExpectedShade(int Height, int Level)
{
    const std::int64_t Num = 160 * 1280 - 2 * Level * 256 + Height * (Level - 128) * 5;
    return static_cast<std::uint8_t>(RoundHalfEven(Num, 1280) & 0xFF);
}

// v * 255 / d.
inline std::uint8_t ExpectedStretch(int V, int Difference)
{
    return static_cast<std::uint8_t>(RoundHalfEven(std::int64_t { V } * 255, Difference) & 0xFF);
}
