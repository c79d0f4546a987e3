// Builds as a reader or writer source (the I/O room's interfaces); out of
// common's sight.
#include "row_sink.h"
#include "row_source.h"

int ozu_boundary_probe() { return 0; }
