// The resumed expansion move of four-connected 2-D grids with the table costs the
// modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity4, TableCosts>::run(ResumedExpansion&);
