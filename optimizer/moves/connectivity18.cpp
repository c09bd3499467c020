// The plain moves of 18-connected volumes with the table costs the modules build
// (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity18, TableCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity18, TableCosts>::run(SwapTerms&);
template bool Moves<Connectivity18, TableCosts>::run(SubsetTerms&);
