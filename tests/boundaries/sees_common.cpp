// Builds wherever the common folder is in sight.
#include "row_size.h"

int ozu_boundary_probe() { return 0; }
