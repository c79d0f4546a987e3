// Linked with the plug-in and a Lua library only to prove, at link time,
// that the plug-in needs nothing else from its host; never run.
#include "ozu_BMP.h"

int main(int argc, char**) {
    // A call the compiler cannot drop, so the plug-in stays on the link.
    return argc > 1000 ? register_in_engine(nullptr) : 0;
}
