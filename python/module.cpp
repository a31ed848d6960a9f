// fullrel3._core: the library's solves and the batch mode's strict reader
// for NumPy arrays and SciPy's compressed rows. The Python layer
// (fullrel3/__init__.py) checks and converts the arguments; a dense A and b
// arrive here as aligned C-contiguous float64 arrays and are read where they
// lie, with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/load.h"
#include "extended/extended.h"
#include "matrix/elementrule.h"
#include "matrix/matrix6.h"
#include "matrix/product.h"
#include "numtext/textstream.h"
#include "parallel/workers.h"
#include "relax/entries.h"
#include "relax/relax.h"
#include "relax/sparse_solve.h"
#include "relax/sparse_steps.h"
#include "sparse/rows.h"
#include "sparse/sparse.h"

namespace py = pybind11;

namespace python {

namespace {

using fullrel3::SolveResult;
using fullrel3::SolveStatus;

using Array = py::array_t<double, py::array::c_style>;

// How often a solve without a monitor looks for a signal (Ctrl+C).
constexpr auto kSignalInterval = std::chrono::milliseconds(20);

bool solved(SolveStatus s) { return s == SolveStatus::kConverged || s == SolveStatus::kStepLimit; }

// The solve's observer: keeps the last tested norm (and, with a history,
// every one), calls the monitor, and every kSignalInterval takes the GIL to
// run Python's signal handlers. A Python exception (KeyboardInterrupt, or
// one the monitor raised) leaves the solve as py::error_already_set.
class Watch {
 public:
  Watch(py::object monitor, bool history) : monitor_(std::move(monitor)), keep_(history) {}

  void operator()(std::int32_t step, extended::Extended norm) {
    last_ = static_cast<double>(norm);
    ++tested_;
    if (keep_) history_.push_back(last_);
    const auto now = std::chrono::steady_clock::now();
    if (monitor_.is_none() && now < next_check_) return;
    py::gil_scoped_acquire gil;
    // Numbered from 0, as --monitor numbers them.
    if (!monitor_.is_none()) monitor_(step - 1, last_);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    next_check_ = now + kSignalInterval;
  }

  bool tested() const { return tested_ > 0; }
  bool keepsHistory() const { return keep_; }
  double last() const { return last_; }
  std::vector<double>& history() { return history_; }

 private:
  py::object monitor_;
  bool keep_;
  std::vector<double> history_;
  std::uint64_t tested_ = 0;
  double last_ = 0;
  std::chrono::steady_clock::time_point next_check_ = std::chrono::steady_clock::now();
};

// The worker threads of one call; the process's setting is put back after.
class ThreadSetting {
 public:
  explicit ThreadSetting(int threads)
      : set_(threads > 0), old_(set_ ? parallel::setParallelThreads(threads) : 0) {}
  ~ThreadSetting() {
    if (set_) parallel::setParallelThreads(old_);
  }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  bool set_;
  int old_;
};

// The first element of p[0 .. count) that is not finite, or count.
std::size_t firstNonFinite(const double* p, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (!std::isfinite(p[k])) return k;
  return count;
}

std::string valueText(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// The norm of b − A·x for the x a solve gives, by the rule of its steps:
// the exact product, each difference rounded through extended precision.
double residualOf(const double* a, const double* b, const TMatrix<double>& x, std::size_t n) {
  const auto rows = static_cast<std::int16_t>(n);
  TMatrix<double> product(rows, 1);
  TMatrix<double> r(rows, 1);
  if (product.elements() == nullptr || r.elements() == nullptr) throw std::bad_alloc();
  tmatrix::columnProductFast(a, n, x.elements(), product.elements(), n, n,
                             tmatrix::productWorkers(n, n, 1));
  double* const pr = r.elements();
  const double* const pp = product.elements();
  for (std::size_t i = 0; i < n; ++i) pr[i] = tmatrix::roundedSub(b[i], pp[i]);
  return static_cast<double>(fullrel3::residualNorm(r));
}

// The sparse twin of residualOf, by the sparse product's rows.
double residualOf(const fullrel3::SparseMatrix& a, const double* b, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> product(n);
  std::vector<double> r(n);
  fullrel3::sparseProduct(a, x.data(), product.data(), fullrel3::sparseWorkers(a));
  for (std::size_t i = 0; i < n; ++i) r[i] = tmatrix::roundedSub(b[i], product[i]);
  return static_cast<double>(fullrel3::residualNorm(r));
}

py::object orNone(bool exists, double v) { return exists ? py::object(py::float_(v)) : py::none(); }

void refuseNonFinite(const Array& b) {
  const auto n = static_cast<std::size_t>(b.shape(0));
  const std::size_t bad = firstNonFinite(b.data(), n);
  if (bad < n)
    throw py::value_error("b[" + std::to_string(bad) + "] is " + valueText(b.data()[bad]) +
                          ": every element must be finite");
}

// The result as fullrel3.SolveResult takes it; x the n values of the
// solution, when there is one.
template <class Result>
py::dict resultObject(const Result& result, const double* x, std::size_t n, Watch& watch,
                      double residual) {
  py::dict out;
  const bool have_x = solved(result.status);
  const bool tested = watch.tested() && result.status != SolveStatus::kOutOfMemory;
  if (have_x) {
    Array copy(static_cast<py::ssize_t>(n));
    std::copy(x, x + n, copy.mutable_data());
    out["x"] = std::move(copy);
  } else {
    out["x"] = py::none();
  }
  out["steps"] = result.steps;
  out["status"] = std::string(fullrel3::to_string(result.status));
  out["residual"] = orNone(have_x && tested, residual);
  out["tested_residual"] = orNone(tested, watch.last());
  out["row"] =
      result.status == SolveStatus::kZeroDiagonal ? py::object(py::int_(result.row)) : py::none();
  if (watch.keepsHistory()) {
    std::vector<double>& h = watch.history();
    Array figures(static_cast<py::ssize_t>(h.size()));
    std::copy(h.begin(), h.end(), figures.mutable_data());
    out["history"] = std::move(figures);
  } else {
    out["history"] = py::none();
  }
  return out;
}

// solve(A, b, tolerance, max_steps, threads, monitor, history): the
// arguments checked by the caller but for the elements' values.
py::dict solve(const Array& a, const Array& b, double tolerance, std::int32_t max_steps,
               int threads, py::object monitor, bool history) {
  const auto n = static_cast<std::size_t>(a.shape(0));
  const double* const pa = a.data();
  const double* const pb = b.data();
  Watch watch(std::move(monitor), history);
  SolveResult result{};
  std::size_t bad = 0;
  double residual = 0;
  {
    py::gil_scoped_release release;
    bad = firstNonFinite(pa, n * n);
    if (bad == n * n && firstNonFinite(pb, n) == n) {
      const ThreadSetting setting(threads);
      result = fullrel3::solveInPlace(pa, n, pb, 1, static_cast<std::int16_t>(n), tolerance,
                                      max_steps, std::ref(watch));
      if (solved(result.status) && watch.tested()) residual = residualOf(pa, pb, result.x, n);
    }
  }
  if (bad < n * n)
    throw py::value_error("A[" + std::to_string(bad / n) + ", " + std::to_string(bad % n) +
                          "] is " + valueText(pa[bad]) + ": every element must be finite");
  refuseNonFinite(b);
  return resultObject(result, result.x.elements(), n, watch, residual);
}

// solve_sparse(indptr, indices, data, b, ...): A in SciPy's canonical
// compressed rows (sorted, no duplicate, finite values), copied into the
// library's SparseMatrix.
py::dict solveSparse(const py::array_t<std::int64_t, py::array::c_style>& indptr,
                     const py::array_t<std::int32_t, py::array::c_style>& indices,
                     const Array& data, const Array& b, double tolerance, std::int32_t max_steps,
                     int threads, py::object monitor, bool history) {
  refuseNonFinite(b);
  const auto n = static_cast<std::size_t>(b.shape(0));
  Watch watch(std::move(monitor), history);
  fullrel3::SparseSolveResult result;
  double residual = 0;
  std::string refused;
  {
    py::gil_scoped_release release;
    const std::int64_t* const p = indptr.data();
    const std::int32_t* const c = indices.data();
    auto built = fullrel3::SparseMatrix::fromCompressedRows(
        static_cast<std::int64_t>(n), std::vector<std::uint64_t>(p, p + n + 1),
        std::vector<std::uint32_t>(c, c + indices.shape(0)),
        std::vector<double>(data.data(), data.data() + data.shape(0)));
    if (!built) {
      refused = built.error();
    } else {
      const std::vector<double> column(b.data(), b.data() + n);
      const ThreadSetting setting(threads);
      result = fullrel3::solveFullRelaxation(*built, column, tolerance, max_steps, std::ref(watch));
      if (solved(result.status) && watch.tested())
        residual = residualOf(*built, column.data(), result.x);
    }
  }
  if (!refused.empty()) throw py::value_error("A: " + refused);
  return resultObject(result, result.x.data(), n, watch, residual);
}

// read_system(path, name): [A | b] by the batch mode's strict reader, as
// (A, b); `name` is the file's name in the messages.
py::tuple readSystem(const std::string& path, const std::string& name) {
  TMatrix<double> a_b;
  StrictRead read;
  bool opened = true;
  int error = 0;
  {
    py::gil_scoped_release release;
    numtext::TextFileIn in;
    if (!in.open(path)) {
      opened = false;
      error = errno;
    } else {
      read = readSystemStrictly(in, name, a_b);
    }
  }
  if (!opened) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  if (read.outcome == StrictRead::Outcome::kOutOfMemory) {
    const std::string text =
        name + ": no memory for a system of order " + std::to_string(read.order);
    PyErr_SetString(PyExc_MemoryError, text.c_str());
    throw py::error_already_set();
  }
  if (read.outcome != StrictRead::Outcome::kLoaded) {
    // The message quotes the file's bytes, which need not be UTF-8.
    const py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        read.message.data(), static_cast<py::ssize_t>(read.message.size()), "backslashreplace"));
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
  }

  const auto n = static_cast<std::size_t>(read.order);
  Array a({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
  Array b(static_cast<py::ssize_t>(n));
  const double* const from = a_b.elements();
  double* const pa = a.mutable_data();
  double* const pb = b.mutable_data();
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(from + i * (n + 1), from + i * (n + 1) + n, pa + i * n);
    pb[i] = from[i * (n + 1) + n];
  }
  return py::make_tuple(std::move(a), std::move(b));
}

}  // namespace

}  // namespace python

PYBIND11_MODULE(_core, m) {
  m.doc() = "The exact full-relaxation solver of fullrel3 (use the package fullrel3).";
  m.attr("__version__") = FULLREL3_VERSION;
  // The library's own lines (out of memory) would reach standard error;
  // here the statuses and exceptions say it.
  tmatrix::setErrorSink([](int, std::string_view) {});
  m.def("solve", &python::solve, py::arg("a").noconvert(), py::arg("b").noconvert(),
        py::arg("tolerance"), py::arg("max_steps"), py::arg("threads"), py::arg("monitor"),
        py::arg("history"));
  m.def("solve_sparse", &python::solveSparse, py::arg("indptr").noconvert(),
        py::arg("indices").noconvert(), py::arg("data").noconvert(), py::arg("b").noconvert(),
        py::arg("tolerance"), py::arg("max_steps"), py::arg("threads"), py::arg("monitor"),
        py::arg("history"));
  m.def("read_system", &python::readSystem, py::arg("path"), py::arg("name"));
}
