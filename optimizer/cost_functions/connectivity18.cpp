// The moves of 18-connected volumes with cost functions (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity18, FunctionCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity18, FunctionCosts>::run(SwapTerms&);
template bool Moves<Connectivity18, FunctionCosts>::run(SubsetTerms&);
