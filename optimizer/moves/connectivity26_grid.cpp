// The expansion move of 26-connected volumes through the grid solver, plain and
// resumed, with the table costs the modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity26, TableCosts>::run(GridMove&);
