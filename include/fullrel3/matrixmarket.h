// Matrix Market files: fullrel3::readMatrixMarket and its kin.
#pragma once

#include "matrixmarket/matrixmarket.h"
