// Out of the writer's and common's sight.
#include "read_layout.h"

int ozu_boundary_probe() { return 0; }
