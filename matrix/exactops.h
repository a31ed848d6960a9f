// Single operations of the element rule (elementrule.h) on the double
// hardware, several lanes at once, beside the term of exactsum.h: the sum
// round_53(round_64(a + s)) (and the difference b - p as b + (-p)), the
// quotient round_53(round_64(r / d)) and the weighted sum
// round_53(round_64(round_64(w * a) + x)). Each takes a lane mask `decided`
// and clears the lanes whose result the bounds below cannot vouch for; the
// caller gives those to the element operation itself.
//
// The weighted sum is termStep itself, with exactsum_kernel.h's zero sums
// of a zero factor. The sum is that term with factor 1 (the difference with
// factor -1: round_64(-p) = -p in every format, and b - p is b + (-p) in
// IEEE doubles and the x87 alike, the sign of a zero included), and
// termStep's bound, proven for any doubles, would decide it. But that bound
// keeps a share c|w| for the rounding of a product, which a sum does not
// have: it fails wherever the sum is below 2^-11 of the term added, as b - p
// is in every row of a converging solve; and it cannot take an exact tie,
// which a correction with few bits below the unit of x gives often. So the
// sum has a bound of its own (RN, u, U, K, B, ey as below):
//
//   y = RN(a + s), ne = y - (a + s) exactly (2Sum; overflow and NaN make
//   it NaN), limit = RN(ey * K - B)
//
// and takes y when |ne| < limit: then y is normal (ey > 2^-947) and |ne| <
// ey K (1 + u) < ey (u - U), and 5. below with Q = a + s and q = y (a sum
// of doubles lies in the x87 range as well) gives round_53(round_64(a + s))
// = y. It takes y as well when |ne| is ey u or 2 ey u: a + s = y - ne is
// then a midpoint next to y or a quarter of the gap above a power of two,
// with at most 55 significant bits, which round_64 keeps and round_53
// rounds as RN did. (Where ey u underflows to 0, ey being 0 or 2^-1022,
// that is ne = 0: the sum is exact, y = 0 among them, of IEEE's sign, the
// x87's too.)
//
// Why the quotient is the rule's. RN is double rounding to nearest even,
// u = 2^-53, U = 2^-64, K = u - 2^-64 - 2^-99 and B = 2^-1000 as in
// exactsum.h. For doubles r, d the kernel computes
//
//   q = RN(r / d)
//   rem = RN(r - q * d)                   (one fused operation)
//   ey = 2^e with 2^e <= |RN(q * (1 - u))| < 2^(e+1), or 0
//   limit = RN(RN(|d| * ey) * K - B)       (a product, then a fused one)
//
// and takes q when |rem| < limit, or when q = 0.
//
// 1. A lane taken by |rem| < limit has finite r and d, d != 0, and q
//    normal. An infinite q (overflow, d = 0, r infinite) gives rem infinite
//    or NaN; d infinite with r finite gives q = 0, ey = 0; a NaN anywhere
//    reaches rem. A subnormal q gives ey = 0 (the exponent bits of a
//    subnormal are 0). In each case |rem| < limit fails (limit = -B at
//    ey = 0).
// 2. ey is the binade of |q|, or half of it when |q| is a power of two
//    above 2^-1022: RN(|q| (1 - u)) is |q| or the double below it (at
//    2^-1022, a tie, |q| itself). So the midpoints between q and its
//    neighbours lie ey u from q, but for the one above a power of two (away
//    from zero) above 2^-1022, 2 ey u; at 2^-1022 the subnormals below are
//    as far apart as the doubles above.
// 3. t = |d| * ey is exact. Its real value does not overflow: it is below
//    |r| (ey <= |q|/(1 + 2u) unless |q| is a power of two, ey = |q|/2 then,
//    and |q| <= (1 + u)|r/d|), or at |q| = 2^-1022 below 2^-1022 * 2^1024.
//    And limit > 0 needs RN(t) * K > B, so t > 2^-947 and t is not
//    subnormal either.
// 4. With Q = r/d exactly, R = r - q*d = d (Q - q) is finite (|R| <= u|r|)
//    and rem = RN(R), so |R| (1 - u) <= |rem| + 2^-1075; a taken lane has
//    |rem| < limit <= (t K - B)(1 + u) + 2^-1075, so, B being far above
//    2^-1074, |R| < t K (1 + u)/(1 - u) < t K (1 + 3u) < t (u - U)
//    (3uK < 2^-99). Dividing by |d|: |Q - q| < ey (u - U).
// 5. The rule computes Z = round_64(Q): the x87 exponent range holds every
//    quotient of finite non-zero doubles (2^-2098 .. 2^2098), so only the
//    significand is rounded. On either side of q, Q lies in one binade with
//    the midpoint there, and the half unit of the 64-bit grid of that binade
//    is at most ey U where the midpoint is ey u away, 2 ey U where it is
//    2 ey u away. By 4. Q is farther than that half unit from the midpoint, which
//    lies on the 64-bit grid (it has 54 bits); rounding is monotonic, so Z
//    lies strictly between the midpoints next to q and round_53(Z) = q: at
//    the top of the double range too, where the midpoint above DBL_MAX is
//    the overflow threshold.
// 6. q = 0: r / d is not NaN (q would be) and at most 2^-1075 in
//    magnitude (the halfway point to the least subnormal rounds to 0), so
//    round_64(r / d), monotonic and with 2^-1075 on its grid, is too, and
//    round_53 gives the same zero, of the sign of r times d.
//
// A lane fails the test with probability about 2^-11 (Q within 2^-11 of a
// half unit of a midpoint, where the two roundings can meet a tie), half of
// those that round down to a power of two, and always at subnormal
// quotients, overflow, infinities and NaNs.
//
// Included, like exactsum_kernel.h, after the target pragma of its
// instruction set; ExactOps<Isa> takes the same Isa as ExactSum.
#pragma once

#include "matrix/exactsum_kernel.h"

namespace tmatrix::exactsum {

template <class Isa>
struct ExactOps {
  using Terms = ExactSum<Isa>;
  using V = typename Isa::V;
  using Mask = typename Isa::Mask;
  static constexpr double kUnit = 0x1p-53;  // u

  // round_53(round_64(a + s)) in every lane `decided` keeps.
  [[gnu::always_inline]] static inline V sum(V a, V s, Mask& decided) {
    const V y = a + s;
    const V ne = Terms::differenceErrorNegated(a, -s, y);  // y - (a + s) exactly
    const V ey = Terms::binade(y);
    const V limit = Terms::gapShare(ey, Terms::kShareOfHalfGap);
    const V error = Terms::magnitude(ne), half_gap = ey * kUnit;
    decided &= Isa::less(error, limit) | Isa::equal(error, half_gap) |
               Isa::equal(error, half_gap + half_gap);
    return y;
  }

  // round_53(round_64(b - p)) in every lane `decided` keeps.
  [[gnu::always_inline]] static inline V difference(V b, V p, Mask& decided) {
    return sum(b, -p, decided);
  }

  // round_53(round_64(r / d)) in every lane `decided` keeps.
  [[gnu::always_inline]] static inline V quotient(V r, V d, Mask& decided) {
    const V q = r / d;
    const V rem = Isa::fusedNeg(q, d, r);  // r - q*d, rounded once
    const V limit = Terms::gapShare(Terms::magnitude(d) * Terms::binade(q), Terms::kShareOfHalfGap);
    decided &= Isa::less(Terms::magnitude(rem), limit) | Isa::equal(q, V{});
    return q;
  }

  // round_53(round_64(round_64(w * a) + x)) in every lane `decided` keeps.
  [[gnu::always_inline]] static inline V weightedSum(V w, V a, V x, Mask& decided) {
    Mask taken = Isa::kAllLanes;
    const V y = Terms::termStep(w, a, x, taken);
    decided &= taken | Terms::zeroTerms(y, w, a);
    return y;
  }
};

}  // namespace tmatrix::exactsum
