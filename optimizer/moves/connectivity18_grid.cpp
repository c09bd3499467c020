// The expansion move of 18-connected volumes through the grid solver, plain and
// resumed, with the table costs the modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity18, TableCosts>::run(GridMove&);
