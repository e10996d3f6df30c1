#include "common/Parameters.h"

// Each test program stands for one of the two programs; tovrin_test and tovrin_benchmark say which.
const char* const BuildProgramSuffix = TOVRIN_PROGRAM_SUFFIX;
