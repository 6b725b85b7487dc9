#include "image/geometry.h"

#include "cli/run.h"

bool discover_geometry(Run& run) {
    run.geo = Geometry{};
    run.geo.size = run.image.data.size();
    return true;
}
