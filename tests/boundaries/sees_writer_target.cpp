// Out of the reader's sight.
#include "write_target.h"

int ozu_boundary_probe() { return 0; }
