// keimg: image files on the command line.
//
//   keimg topng IN OUT.png [--max W H]
//   keimg tojpg IN OUT.jpg [--max W H] [--quality Q]
//
// Exit status: 0 done, 1 failed, 2 unusable arguments.

#include "Core/System/LogSetup.h"
#include "Tools/keimg/Convert.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The loaders' and encoders' reasons reach the terminal.
    ke::InitLogger("keimg", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "topng") == 0)
        status = ke::keimg::RunToPng(argc - 1, argv + 1);
    else if (argc >= 2 && std::strcmp(argv[1], "tojpg") == 0)
        status = ke::keimg::RunToJpg(argc - 1, argv + 1);
    else
        std::fputs("usage: keimg topng|tojpg IN OUT [options]\n", stderr);
    ke::ShutdownLogger();
    return status;
}
