// The messages of a cost that is attached twice, shared by the setters of
// tables (cost_terms.cpp) and of functions (cost_functions/).
#ifndef LABRIX_OPTIMIZER_COST_MESSAGES_H
#define LABRIX_OPTIMIZER_COST_MESSAGES_H

const char* const kDataSet =
    "ERROR: you already set the data, or said you'll use member function setDataCost() to set data";
const char* const kSmoothSet =
    "ERROR: you already set smoothness, or said you'll use member function setSmoothCost() to set Smoothness "
    "Costs";

#endif
