// The plain moves of 26-connected volumes with the table costs the modules build
// (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity26, TableCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity26, TableCosts>::run(SwapTerms&);
template bool Moves<Connectivity26, TableCosts>::run(SubsetTerms&);
