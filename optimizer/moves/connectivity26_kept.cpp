// The resumed expansion move of 26-connected volumes with the table costs the
// modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity26, TableCosts>::run(ResumedExpansion&);
