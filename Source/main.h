// The sample driver: five grey pixels converted pass after pass.
#pragma once

#include "vector_types.h"

// One pass: stores the sample into rgb[0] and converts the block into ycc.
// rgb[1] and rgb[2] are left as they are.
void sample_pass(u8x16 rgb[3], u8x16 ycc[3]);
