// Out of the reader's and the writer's sight, as sees_io_internal.cpp.
#include "worker_placement.h"

int ozu_boundary_probe() { return 0; }
