/*
 * Defines the suffix that marks this program as the settings one.
 */
#include "common/Parameters.h"

const char* const BuildProgramSuffix = "_Settings";
