// Setup: a GUI program on Windows (no console window), a terminal program on POSIX.
#include "launcher/setup.h"

int main()
{
    return setup::SetupMain();
}
