// The moves of general graphs with the table costs the modules build
// (move_instances.h).
#include "optimizer/move_instances_impl.h"

template bool Moves<GeneralGraph, TableCosts>::run(ExpansionTerms&);
template bool Moves<GeneralGraph, TableCosts>::run(SwapTerms&);
template bool Moves<GeneralGraph, TableCosts>::run(SubsetTerms&);
template bool Moves<GeneralGraph, TableCosts>::run(ResumedExpansion&);
