// The full-relaxation solver: fullrel3::solveFullRelaxation.
#pragma once

#include "relax/relax.h"
