// The I/O room's workings are out of the reader's and the writer's sight:
// they reach the rows through row_source.h and row_sink.h.
#include "row_workers.h"

int ozu_boundary_probe() { return 0; }
