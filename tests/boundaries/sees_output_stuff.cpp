// The host's Lua headers are out of the reader's and the writer's sight:
// they report through report.h.
#include "OutputStuff.h"

int ozu_boundary_probe() { return 0; }
