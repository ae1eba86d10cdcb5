/*
 * Computes one shade in long double; lrint rounds halves to even in the default mode.
 */
#include "ShadeFormula.h"

#include <cmath>

std::uint8_t ShadeValue(int Height, int Level)
{
    const long double A = 160 - Level * 0.4L;
    const long double B = ((Height * 0.5L) * (Level - 128)) / 128;
    return static_cast<std::uint8_t>(std::lrint(A + B));
}
