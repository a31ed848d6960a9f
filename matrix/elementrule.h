// The element rule of TMatrix: the exact result of one operation on two
// elements is rounded to extended precision, then to the element type when
// it is stored. The product kernels (product.h, exactsum.h) give bit for bit
// what roundedMulAdd gives, term after term.
#pragma once

#include "extended/extended.h"

namespace tmatrix {

// Both roundings are written out: rounding once, straight to double, differs in
// rare halfway cases.
template <class T>
inline T roundedAdd(T a, T b) {
  return static_cast<T>(extended::Extended(a) + b);
}
template <class T>
inline T roundedSub(T a, T b) {
  return static_cast<T>(extended::Extended(a) - b);
}
template <class T>
inline T roundedMul(T a, T b) {
  return static_cast<T>(extended::Extended(a) * b);
}
template <class T>
inline T roundedDiv(T a, T b) {
  return static_cast<T>(extended::Extended(a) / b);
}
// One step of a sum of products: s <- a*b + s, the product and the sum each
// rounded to extended precision, the sum then stored back as T.
template <class T>
inline T roundedMulAdd(T a, T b, T s) {
  return static_cast<T>(extended::Extended(a) * b + s);
}

}  // namespace tmatrix
