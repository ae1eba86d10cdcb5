/*
 * Shades through the row tables into OutputBitmap, then draws it; preparation must come first.
 */
#include "ReliefState.h"

#include "Canvas.h"

void RenderRelief()
{
    ShadeRows(HeightRows.data(), OutputRows.data(), SliderLevel);
    ReliefCanvas->Draw(0, 0, *OutputBitmap);
}
