// Builds as a reader source.
#include "embedded_image.h"
#include "read_layout.h"

int ozu_boundary_probe() { return 0; }
