// The sparse full-relaxation solve: fullrel3::SparseMatrix and its solve.
#pragma once

#include "relax/sparse_solve.h"
