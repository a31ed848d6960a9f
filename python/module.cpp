// fullrel3._core: the library's solves and the batch mode's strict reader
// for NumPy arrays and SciPy's compressed rows. The Python layer
// (fullrel3/__init__.py) checks and converts the arguments; a dense A and b
// arrive here as aligned C-contiguous float64 arrays and are read where they
// lie, with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/load.h"
#include "extended/extended.h"
#include "matrix/elementrule.h"
#include "matrix/matrix6.h"
#include "matrix/product.h"
#include "numtext/textstream.h"
#include "parallel/settings.h"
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

// How often a solve looks for a signal (Ctrl+C): between steps, and between
// blocks of a step's rows.
constexpr auto kSignalInterval = std::chrono::milliseconds(10);

bool solved(SolveStatus s) {
  return s == SolveStatus::kConverged || s == SolveStatus::kStepLimit || s == SolveStatus::kStopped;
}

// The solve's observer and cancel request: keeps the last tested norm
// (and, with a history, every one), calls the monitor, and every
// kSignalInterval takes the GIL to run Python's signal handlers. A Python
// exception in the observer (KeyboardInterrupt, or one the monitor raised)
// leaves the solve as py::error_already_set; a monitor that returns True
// stops it. One the handlers raise within a step cancels the solve and is
// kept for raise_pending().
class Watch {
 public:
  Watch(py::object monitor, bool history) : monitor_(std::move(monitor)), keep_(history) {}

  // The cancel request, asked on the solve's threads: only the calling
  // thread, which released the GIL, runs the handlers.
  bool cancelled() {
    if (interrupted_.load(std::memory_order_relaxed)) return true;
    if (std::this_thread::get_id() != caller_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_check_) return false;
    py::gil_scoped_acquire gil;
    next_check_ = now + kSignalInterval;
    if (PyErr_CheckSignals() == 0) return false;
    pending_.emplace();  // takes the exception the handler raised
    interrupted_.store(true, std::memory_order_relaxed);
    return true;
  }

  // Whether a handler's exception cancelled the solve; raises it, with the
  // GIL held.
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
  void raisePending() {
    if (pending_) throw *pending_;
  }

  fullrel3::SolveAnswer operator()(std::int32_t step, extended::Extended norm) {
    last_ = static_cast<double>(norm);
    ++tested_;
    if (keep_) history_.push_back(last_);
    const auto now = std::chrono::steady_clock::now();
    if (monitor_.is_none() && now < next_check_) return fullrel3::SolveAnswer::kGoOn;
    py::gil_scoped_acquire gil;
    // Numbered from 0, as --monitor numbers them.
    bool stop = false;
    if (!monitor_.is_none()) stop = monitor_(step - 1, last_).ptr() == Py_True;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    next_check_ = now + kSignalInterval;
    return stop ? fullrel3::SolveAnswer::kStop : fullrel3::SolveAnswer::kGoOn;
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
  const std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<bool> interrupted_{false};
  std::optional<py::error_already_set> pending_;
};

// The first element of p[first .. last) that is not finite, or last: a
// block at a time, each block's test a loop without a branch.
std::size_t firstNonFiniteIn(const double* p, std::size_t first, std::size_t last) {
  constexpr std::size_t kBlock = 256;
  for (std::size_t k = first; k < last; k += kBlock) {
    const std::size_t end = std::min(last, k + kBlock);
    bool bad = false;
    for (std::size_t j = k; j < end; ++j) bad |= !(std::fabs(p[j]) <= DBL_MAX);
    if (bad)
      for (std::size_t j = k; j < end; ++j)
        if (!std::isfinite(p[j])) return j;
  }
  return last;
}

// The threads of a job that may run on several: `threads` when given,
// else the process's setting.
unsigned threadsOf(int threads) {
  return threads > 0 ? static_cast<unsigned>(threads) : parallel::parallelThreads();
}

// The first element of p[0 .. count) that is not finite, or count; a large
// array is scanned in parts on `threads_asked` worker threads (0: the
// process's setting).
std::size_t firstNonFinite(const double* p, std::size_t count, int threads_asked = 0) {
  const unsigned threads = count < parallel::kParallelCopyElements ? 1 : threadsOf(threads_asked);
  if (threads <= 1) return firstNonFiniteIn(p, 0, count);
  const unsigned parts = threads * parallel::kPartsPerWorker;
  std::vector<std::size_t> found(parts, count);
  parallel::WorkerPool::shared().run(parts, threads, [&](unsigned part) {
    const std::size_t first = count * part / parts;
    const std::size_t last = count * (part + 1) / parts;
    const std::size_t k = firstNonFiniteIn(p, first, last);
    if (k < last) found[part] = k;
  });
  return *std::min_element(found.begin(), found.end());
}

std::string valueText(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

py::object orNone(bool exists, double v) { return exists ? py::object(py::float_(v)) : py::none(); }

void refuseNonFinite(const Array& v, const char* name = "b") {
  const auto n = static_cast<std::size_t>(v.shape(0));
  const std::size_t bad = firstNonFinite(v.data(), n);
  if (bad < n)
    throw py::value_error(name + ("[" + std::to_string(bad) + "] is ") + valueText(v.data()[bad]) +
                          ": every element must be finite");
}

// The controls beside the tolerance and the step limit: divtol 0 is off,
// no x0 starts from b.
struct Controls {
  double rtol = 0;
  double divtol = 0;
  double omega = 1;
  std::optional<Array> x0;
};

// The library's settings of one call, the observer `watch`.
fullrel3::SolveSettings settingsOf(double tolerance, std::int32_t max_steps, int threads,
                                   const Controls& c, Watch& watch) {
  fullrel3::SolveSettings s;
  s.tolerance = tolerance;
  s.threads = threads;
  s.max_steps = max_steps;
  s.rtol = c.rtol;
  s.divtol = c.divtol;
  s.omega = c.omega;
  if (c.x0) s.x0 = std::span<const double>(c.x0->data(), static_cast<std::size_t>(c.x0->shape(0)));
  s.observer = std::ref(watch);
  s.cancel = [&watch] { return watch.cancelled(); };
  return s;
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
  out["by_divtol"] = result.by_divtol;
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

// solve(A, b, tolerance, max_steps, threads, monitor, history, rtol,
// divtol, omega, x0): the arguments checked by the caller but for the
// elements' values.
py::dict solve(const Array& a, const Array& b, double tolerance, std::int32_t max_steps,
               int threads, py::object monitor, bool history, const Controls& controls) {
  if (controls.x0) refuseNonFinite(*controls.x0, "x0");
  const auto n = static_cast<std::size_t>(a.shape(0));
  const double* const pa = a.data();
  const double* const pb = b.data();
  Watch watch(std::move(monitor), history);
  SolveResult result{};
  std::size_t bad = 0;
  double residual = 0;
  {
    py::gil_scoped_release release;
    bad = firstNonFinite(pa, n * n, threads);
    if (bad == n * n && firstNonFinite(pb, n) == n) {
      result = fullrel3::solveInPlace(pa, n, pb, 1, static_cast<std::int16_t>(n),
                                      settingsOf(tolerance, max_steps, threads, controls, watch));
      if (solved(result.status) && watch.tested() && !watch.interrupted()) {
        const auto norm = fullrel3::residualNormInPlace(pa, n, pb, 1, result.x.elements(),
                                                        static_cast<std::int16_t>(n), threads);
        if (!norm) throw std::bad_alloc();
        residual = static_cast<double>(*norm);
      }
    }
  }
  watch.raisePending();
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
                     int threads, py::object monitor, bool history, const Controls& controls) {
  refuseNonFinite(b);
  if (controls.x0) refuseNonFinite(*controls.x0, "x0");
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
      result = fullrel3::solveFullRelaxation(
          *built, column, settingsOf(tolerance, max_steps, threads, controls, watch));
      if (solved(result.status) && watch.tested() && !watch.interrupted())
        residual =
            static_cast<double>(fullrel3::sparseResidualNorm(*built, column, result.x, threads));
    }
  }
  watch.raisePending();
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
      read = readSystemStrictly(in, name, a_b, in.fileBytes());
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
  // The worker pool's seats and the caller: the command line's limit.
  m.attr("MAX_THREADS") = parallel::WorkerPool::kMaxThreads + 1;
  // The library's own lines (out of memory) would reach standard error;
  // here the statuses and exceptions say it.
  tmatrix::setErrorSink([](int, std::string_view) {});
  // rtol, divtol (0: off), omega and x0 (None: b) come last in both solves.
  using Indptr = py::array_t<std::int64_t, py::array::c_style>;
  using Indices = py::array_t<std::int32_t, py::array::c_style>;
  m.def(
      "solve",
      [](const python::Array& a, const python::Array& b, double tolerance, std::int32_t max_steps,
         int threads, py::object monitor, bool history, double rtol, double divtol, double omega,
         std::optional<python::Array> x0) {
        return python::solve(a, b, tolerance, max_steps, threads, std::move(monitor), history,
                             {rtol, divtol, omega, std::move(x0)});
      },
      py::arg("a").noconvert(), py::arg("b").noconvert(), py::arg("tolerance"),
      py::arg("max_steps"), py::arg("threads"), py::arg("monitor"), py::arg("history"),
      py::arg("rtol"), py::arg("divtol"), py::arg("omega"), py::arg("x0").noconvert());
  m.def(
      "solve_sparse",
      [](const Indptr& indptr, const Indices& indices, const python::Array& data,
         const python::Array& b, double tolerance, std::int32_t max_steps, int threads,
         py::object monitor, bool history, double rtol, double divtol, double omega,
         std::optional<python::Array> x0) {
        return python::solveSparse(indptr, indices, data, b, tolerance, max_steps, threads,
                                   std::move(monitor), history,
                                   {rtol, divtol, omega, std::move(x0)});
      },
      py::arg("indptr").noconvert(), py::arg("indices").noconvert(), py::arg("data").noconvert(),
      py::arg("b").noconvert(), py::arg("tolerance"), py::arg("max_steps"), py::arg("threads"),
      py::arg("monitor"), py::arg("history"), py::arg("rtol"), py::arg("divtol"), py::arg("omega"),
      py::arg("x0").noconvert());
  m.def("read_system", &python::readSystem, py::arg("path"), py::arg("name"));
}
