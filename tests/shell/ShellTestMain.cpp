// The shell's tests run on Qt's offscreen platform, with no X server, unless told otherwise.
#include "Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int Argc, char** Argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&Argc, Argv);
    Application->Initialize(Argc, Argv);
    // The tests read the error boxes and close them.
    Application->BoxesUnseen = true;
    return RUN_ALL_TESTS();
}
