// The moves of six-connected volumes with cost functions (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<Connectivity6, FunctionCosts>::run(ExpansionTerms&);
template bool Moves<Connectivity6, FunctionCosts>::run(SwapTerms&);
template bool Moves<Connectivity6, FunctionCosts>::run(SubsetTerms&);
