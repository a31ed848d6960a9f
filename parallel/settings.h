// The setting of the worker pool a program may change: how many threads one
// large operation (a product, a copy, a matrix text) uses. Results are the
// same bits for every setting.
#pragma once

namespace parallel {

// n > 0: that many threads; 0 (the default): one per usable processor.
// Holds for the whole process; set it before the work starts. Returns the
// setting it replaces.
int setParallelThreads(int n);

// The threads one large operation uses now.
unsigned parallelThreads();

}  // namespace parallel
