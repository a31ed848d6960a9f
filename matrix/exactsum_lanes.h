// The lane operations of an exact kernel whose V is a GCC vector of doubles
// compared by the vector operators: a Mask is the comparison's own vector of
// 64-bit lanes. Not a header of its own: matrix/exactsum.h includes it, after
// `using V = ...;` and with TMATRIX_EXACTSUM_TARGET defined, in each
// namespace that works so (AVX2, NEON, one lane); AVX-512 has mask registers
// instead.

using Bits = decltype(V{} < V{});
using Mask = Bits;
inline constexpr Mask kAllLanes = ~Mask{};
[[gnu::always_inline]] TMATRIX_EXACTSUM_TARGET inline Mask less(V a, V b) { return a < b; }
[[gnu::always_inline]] TMATRIX_EXACTSUM_TARGET inline Mask equal(V a, V b) { return a == b; }
[[gnu::always_inline]] TMATRIX_EXACTSUM_TARGET inline bool lane(Mask m, int l) { return m[l] != 0; }
