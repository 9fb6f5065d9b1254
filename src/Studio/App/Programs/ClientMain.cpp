// kelvora: the client application.
#include "Studio/App/ProgramMain.h"

int main(int argc, char** argv)
{
    return ke::studio::RunProgram(argc, argv, ke::studio::Flavour::Client);
}
