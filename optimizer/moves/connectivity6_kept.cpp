// The resumed expansion move of six-connected volumes with the table costs the
// modules build (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity6, TableCosts>::run(ResumedExpansion&);
