// Builds as a writer source.
#include "write_layout.h"
#include "write_target.h"

int ozu_boundary_probe() { return 0; }
