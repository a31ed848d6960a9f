// What the members of TMatrix<double> call in the compiled library: the
// zero-filled storage, the product, block copies, the matrix text and the
// choice of product kernel. Here only as declarations, so that the public
// headers need neither the worker pool nor the platform layers.
#pragma once

#include <cstddef>

namespace numtext {
class TextIn;
class TextOut;
}  // namespace numtext

namespace tmatrix {

// `count` elements of `size` bytes, every byte zero; null when refused
// (storage.h).
void* allocateZeroed(std::size_t count, std::size_t size);
// Gives back a block from allocateZeroed with the same count and size.
void releaseZeroed(void* p, std::size_t count, std::size_t size);

// c = a·b for the row-major n × p a and p × q b, each element a double
// running sum over ascending k; large products on the worker threads.
void multiply(const double* a, const double* b, double* c, std::size_t n, std::size_t p,
              std::size_t q);

// The rows × cols block at src, its rows `lda` elements apart, copied row by
// row to dst; a large block on the worker threads.
void copyBlock(const double* src, std::size_t lda, double* dst, std::size_t rows, std::size_t cols);

// Reads as many of the `count` elements at `a` as `in` allows, on the worker
// threads; returns how many (0, nothing read, for a small matrix or a stream
// that cannot read ahead: the caller's element loop reads them).
std::size_t readElementsInParallel(double* a, std::size_t count, numtext::TextIn& in);

// Writes the element text of a large rows × cols matrix at `a` on the worker
// threads (one of many short rows in pieces on the calling thread), each
// element in a field of `width`; false, with nothing written, for a small
// one or when there is no memory (the caller's element loop writes it).
bool writeElementsInParallel(const double* a, std::size_t rows, std::size_t cols, int width,
                             numtext::TextOut& out);

// How the sums of products are computed: by the extended chain (each term
// through roundedMulAdd, several rows interleaved) or by the exact kernel of
// exactsum.h on the double hardware. Both give the same bits; kAuto takes the
// faster one for this machine and build. Holds for the whole process.
enum class SumKernel { kAuto, kExtendedChain, kExactSum };
void setSumKernel(SumKernel k);

}  // namespace tmatrix
