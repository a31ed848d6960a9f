// The matrix library: TMatrix, its error table and its error sink.
#pragma once

#include "matrix/matrix6.h"
