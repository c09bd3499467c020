// The expansion move of four-connected 2-D grids through the grid solver, plain and
// resumed, with the table costs the modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity4, TableCosts>::run(GridMove&);
