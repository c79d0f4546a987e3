// Out of the reader's and common's sight.
#include "write_layout.h"

int ozu_boundary_probe() { return 0; }
