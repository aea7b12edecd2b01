#include "unzip/engine_state.h"
#include "unzip/unzip.h"

namespace unzip {

EngineStateRec EngineState;

// Constant-initialized: no per-thread initializer and no destructor, which on
// Windows would bring the C++ run time's thread-exit machinery into Setup.
SETUP_THREAD_LOCAL(EngineStateRec*) CurrentEngineState = &EngineState;

OwnEngineState::OwnEngineState() : owned_(CurrentEngineState == &EngineState)
{
    if (owned_) CurrentEngineState = new EngineStateRec();
}

OwnEngineState::~OwnEngineState()
{
    if (!owned_) return;
    delete CurrentEngineState;
    CurrentEngineState = &EngineState;
}

const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                              0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

}  // namespace unzip
