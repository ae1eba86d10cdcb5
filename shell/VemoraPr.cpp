#include "VemorauN.h"

int main(int Argc, char** Argv)
{
    Application->Initialize(Argc, Argv);
    Application->CreateForm(Vemora);
    return Application->Run();
}
