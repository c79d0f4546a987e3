// Builds as a source of the I/O room: its interfaces and its workings.
#include "row_sink.h"
#include "row_source.h"
#include "row_workers.h"
#include "worker_placement.h"

int ozu_boundary_probe() { return 0; }
