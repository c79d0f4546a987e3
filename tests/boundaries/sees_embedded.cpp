// Out of the writer's sight.
#include "embedded_image.h"

int ozu_boundary_probe() { return 0; }
