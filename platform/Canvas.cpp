#include "Canvas.h"

// Out of line so that the vtable has one home.
TCanvas::~TCanvas() = default;
