/*
 * Reads the arguments, then creates and runs the form.
 */
#include "CommandLine.h"
#include "VemorauN.h"

int main(int Argc, char** Argv)
{
    // Help, version and mistakes end the process here.
    ReadCommandLine(Argc, Argv);
    Application->Initialize(Argc, Argv);
    Application->CreateForm(Vemora);
    return Application->Run();
}
