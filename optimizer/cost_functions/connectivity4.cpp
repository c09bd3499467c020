// The moves of four-connected 2-D grids with cost functions (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity4, FunctionCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity4, FunctionCosts>::run(SwapTerms&);
template bool Moves<Connectivity4, FunctionCosts>::run(SubsetTerms&);
