// The moves of general graphs with cost functions (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<GeneralGraph, FunctionCosts>::run(ExpansionTerms&);
template bool Moves<GeneralGraph, FunctionCosts>::run(SwapTerms&);
template bool Moves<GeneralGraph, FunctionCosts>::run(SubsetTerms&);
template bool Moves<GeneralGraph, FunctionCosts>::run(ResumedExpansion&);
