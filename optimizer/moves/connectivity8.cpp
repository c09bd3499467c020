// The plain moves of eight-connected 2-D grids with the table costs the modules build
// (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity8, TableCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity8, TableCosts>::run(SwapTerms&);
template bool Moves<Connectivity8, TableCosts>::run(SubsetTerms&);
