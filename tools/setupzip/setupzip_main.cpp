#include <iostream>

#include "platform/console.h"
#include "tools/setupzip/setupzip.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(true);
    return setupzip::Run(argc, argv, std::cout, std::cerr, platform::StderrIsTerminal());
}
