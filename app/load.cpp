#include "app/load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/shown.h"
#include "console/status.h"
#include "encoding/cp866.h"
#include "files/files.h"
#include "matrix/elementread.h"
#include "matrix/errorsink.h"
#include "numtext/memorystream.h"
#include "numtext/numparse.h"
#include "parallel/workers.h"

namespace {

constexpr auto kStatusReading = encoding::cp866("Чтение файла: ");
constexpr auto kStatusBytes = encoding::cp866(" байт");

constexpr std::int64_t kMostOrder = 32766;

// The status line of a long read: the bytes read from the file so far.
std::string readStatus(const numtext::TextFileIn& file) {
  numtext::StringSink sink;
  numtext::TextOut text(&sink);
  text << kStatusReading.c_str() << static_cast<long long>(file.bytesRead())
       << kStatusBytes.c_str();
  text.flush();
  return sink.text;
}

// Where a byte of the text lies: line and column from 1 (columns count
// bytes).
struct Place {
  std::uint64_t line = 1, column = 1;
  std::uint64_t bytes = 0;  // passed before it
  void pass(unsigned char c) {
    ++bytes;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // The same for every byte of [p, end).
  void pass(const char* p, const char* end) {
    bytes += static_cast<std::uint64_t>(end - p);
    for (const char* lf; (lf = static_cast<const char*>(std::memchr(p, '\n', end - p)));) {
      ++line;
      column = 1;
      p = lf + 1;
    }
    column += static_cast<std::uint64_t>(end - p);
  }
};

// Reads items from a TextIn, keeping the place of each.
class Items {
 public:
  explicit Items(numtext::TextIn& in) : in_(in) {}
  // Skips whitespace; false at the end of the text (or a device error:
  // see failed()).
  bool next() {
    for (;;) {
      const int c = in_.peek();
      if (c == -1) return false;
      if (!numtext::isWhitespace(static_cast<unsigned char>(c))) break;
      place_.pass(static_cast<unsigned char>(c));
      in_.bump();
    }
    start_ = place_;
    return true;
  }
  // The item that next() found.
  std::string take() {
    std::string item;
    for (int c; (c = in_.peek()) != -1 && !numtext::isWhitespace(static_cast<unsigned char>(c));) {
      item.push_back(static_cast<char>(c));
      place_.pass(static_cast<unsigned char>(c));
      in_.bump();
    }
    return item;
  }
  bool failed() const { return in_.bad(); }
  // Where the item starts.
  Place start() const { return start_; }
  // The text [p, end) was read elsewhere.
  void passed(const char* p, const char* end) { place_.pass(p, end); }
  // The bytes of the text passed so far.
  std::uint64_t bytesPassed() const { return place_.bytes; }
  numtext::TextIn& in() { return in_; }

 private:
  numtext::TextIn& in_;
  Place place_;
  Place start_;
};

// Whether an integer's digits start with a 0 that the reader takes as the
// octal prefix ("010", "-07"; not "0" or "0x1F").
bool leadingZero(const std::string& item) {
  const std::size_t i = item[0] == '+' || item[0] == '-' ? 1 : 0;
  return item.size() > i + 1 && item[i] == '0' && item[i + 1] >= '0' && item[i + 1] <= '9';
}

// Why `item` is no element, or null with its value in x: it must be one
// number, in the double's range, and not made 0 when its digits are not.
const char* elementFault(const std::string& item, double& x) {
  const char* end = item.data() + item.size();
  const numtext::NumberParse p = numtext::parseNumber(item.data(), end);
  if (!p.ok || p.stop != end) return "is not a number";
  if (p.range == numtext::NumberParse::Range::kBeyond) return "is beyond the range of a double";
  if (p.range == numtext::NumberParse::Range::kToZero)
    return "is too small for a double: it would be read as 0";
  x = p.value;
  return nullptr;
}

// An item as a message quotes it.
std::string quoted(const std::string& item) {
  std::string q = "'";
  q += shownItem(item);
  q += '\'';
  return q;
}

StrictRead ended(StrictRead::Outcome outcome, int order) {
  StrictRead r;
  r.outcome = outcome;
  r.order = order;
  return r;
}

// A fault of the file as a whole: "NAME: TEXT".
StrictRead refused(const std::string& name, std::string text, int order = 0) {
  StrictRead r = ended(StrictRead::Outcome::kBadData, order);
  r.message.append(name).append(": ").append(text);
  r.text = std::move(text);
  return r;
}

// A fault of the item at `p`: "NAME:LINE:COLUMN: TEXT".
StrictRead refusedAt(const std::string& name, Place p, std::string text, int order = 0) {
  StrictRead r = refused(name + ":" + std::to_string(p.line) + ":" + std::to_string(p.column),
                         std::move(text), order);
  r.line = p.line;
  r.column = p.column;
  return r;
}

StrictRead readError(const std::string& name, int order) {
  return refused(name, "read error: " + files::lastErrorText(), order);
}

// The order, the first item: a decimal (or 0x hex) integer from 1 to
// 32766 without a leading zero.
StrictRead readOrder(Items& items, const std::string& name) {
  if (!items.next()) {
    if (items.failed()) return readError(name, 0);
    return refused(name, "the file is empty (an order from 1 to 32766 comes first)");
  }
  const std::string first = items.take();
  if (items.failed()) return readError(name, 0);
  std::int64_t order = 0;
  if (!numtext::wholeInteger(first, order) || order < 1 || order > kMostOrder)
    return refusedAt(name, items.start(),
                     quoted(first) + " is not an integer order from 1 to 32766");
  if (leadingZero(first))
    return refusedAt(
        name, items.start(),
        quoted(first) + " is not an integer order from 1 to 32766: a leading zero makes it octal");
  return ended(StrictRead::Outcome::kLoaded, static_cast<int>(order));
}

// Elements k to count - 1 of an order n, item by item, each value handed to
// `store(k, x)`.
template <class Store>
StrictRead readItems(Items& items, const std::string& name, int n, std::size_t k, std::size_t count,
                     Store&& store) {
  const std::size_t columns = static_cast<std::size_t>(n) + 1;
  for (; k < count; ++k) {
    if (!items.next()) {
      if (items.failed()) return readError(name, n);
      return refused(name,
                     "the file ends after " + std::to_string(k) + " of the " +
                         std::to_string(count) + " elements",
                     n);
    }
    const std::string item = items.take();
    if (items.failed()) return readError(name, n);
    double x = 0;
    const char* fault = elementFault(item, x);
    if (fault != nullptr)
      return refusedAt(name, items.start(),
                       quoted(item) + " " + fault + " (element " + std::to_string(k % columns + 1) +
                           " of row " + std::to_string(k / columns + 1) + ")",
                       n);
    store(k, x);
  }
  return ended(StrictRead::Outcome::kLoaded, n);
}

// The elements into a_b sized for them first. Most of a large file is read
// on several threads while its items are plain numbers, each followed by
// whitespace (so whole); the rest item by item. Both count the lines they
// pass.
StrictRead readIntoMatrix(Items& items, const std::string& name, std::int16_t n,
                          TMatrix<double>& a_b) {
  const tmatrix::RefusalWatch watch;
  a_b.setSize(n, static_cast<std::int16_t>(n + 1));
  // The library has written its out-of-memory line.
  if (watch.refused()) return ended(StrictRead::Outcome::kOutOfMemory, n);
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1);
  double* const a = a_b.elements();
  const std::size_t k =
      tmatrix::readElementText(a, count, items.in(), parallel::parallelThreads(),
                               [&](const char* p, const char* end) { items.passed(p, end); });
  return readItems(items, name, n, k, count, [a](std::size_t i, double x) { a[i] = x; });
}

// The elements of a text whose length is not known (a pipe), or that is too
// short for them: kept row by row as they arrive, and a_b sized for them
// once they are all there. Memory refused to a row ends the read as
// memory refused to the matrix does, with the library's line.
StrictRead readGrowing(Items& items, const std::string& name, std::int16_t n,
                       TMatrix<double>& a_b) {
  const std::size_t columns = static_cast<std::size_t>(n) + 1;
  std::vector<std::unique_ptr<double[]>> rows;
  const StrictRead out_of_memory = ended(StrictRead::Outcome::kOutOfMemory, n);
  StrictRead read;
  try {
    read = readItems(items, name, n, 0, static_cast<std::size_t>(n) * columns,
                     [&](std::size_t k, double x) {
                       if (k % columns == 0) rows.emplace_back(new double[columns]);
                       rows.back()[k % columns] = x;
                     });
  } catch (const std::bad_alloc&) {
    rows.clear();
    tmatrix::reportLine(tmatrix::kOutOfMemory.c_str());
    return out_of_memory;
  }
  if (read.outcome != StrictRead::Outcome::kLoaded) return read;
  const tmatrix::RefusalWatch watch;
  a_b.setSize(n, static_cast<std::int16_t>(n + 1));
  if (watch.refused()) return out_of_memory;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::copy(rows[i].get(), rows[i].get() + columns, a_b.elements() + i * columns);
    rows[i].reset();
  }
  return read;
}

// Nothing but whitespace may follow the last element.
StrictRead readEnd(Items& items, const std::string& name, int n) {
  if (items.next()) {
    const std::string item = items.take();
    if (!items.failed())
      return refusedAt(name, items.start(),
                       quoted(item) + " follows the last element: an order of " +
                           std::to_string(n) + " takes " + std::to_string(n * (n + 1)) +
                           " elements",
                       n);
  }
  if (items.failed()) return readError(name, n);
  return ended(StrictRead::Outcome::kLoaded, n);
}

}  // namespace

bool readSystem(numtext::TextIn& in_file, TMatrix<double>& a_b, numtext::TextOut& echo,
                numtext::TextFileIn* file) {
  std::int16_t n = 0;
  in_file >> n;
  // A failed device is not the end of the file: nothing is loaded.
  if (in_file.bad()) return false;
  // Without an order the file is not a system: a_b stays as it was.
  if (in_file.fail()) return true;
  // The elements go into new storage, which takes the place of the loaded
  // system only once they are all read: a read error leaves it as it was.
  // n + 1 is a 16-bit size: an order of 32767 wraps and is refused.
  const tmatrix::RefusalWatch watch;
  TMatrix<double> fresh;
  fresh.setSize(n, static_cast<std::int16_t>(n + 1));
  // Without storage for the new shape nothing is read.
  if (watch.refused()) return true;
  // A refused order (error line 6) reads the elements into the loaded shape;
  // a copy of its elements, where memory allows one, puts them back after
  // a read error.
  const bool sized = fresh.getSizeRow() > 0;
  TMatrix<double>& target = sized ? fresh : a_b;
  std::unique_ptr<double[]> saved;
  const std::size_t count =
      static_cast<std::size_t>(a_b.getSizeRow()) * static_cast<std::size_t>(a_b.getSizeCol());
  if (!sized && count > 0) {
    saved.reset(new (std::nothrow) double[count]);
    if (saved) std::copy(a_b.elements(), a_b.elements() + count, saved.get());
  }
  if (file == nullptr) {
    target.readArray(in_file);
  } else {
    // Reading the elements writes nothing to the screen, so the status line
    // may stand during it alone, looked at after each read from the file;
    // it is gone before the echo.
    console::StatusLine status;
    file->afterEachRead([&] {
      if (status.due()) status.show(readStatus(*file));
    });
    target.readArray(in_file);
    file->afterEachRead(nullptr);
    status.erase();
  }
  if (in_file.bad()) {
    if (saved) std::copy(saved.get(), saved.get() + count, a_b.elements());
    return false;
  }
  if (sized) {
    a_b.setSize(0, 0);
    a_b = std::move(fresh);
  }
  a_b.writeArray(echo);
  return true;
}

StrictRead readSystemStrictly(numtext::TextIn& in, const std::string& name, TMatrix<double>& a_b,
                              std::int64_t file_bytes) {
  Items items(in);
  StrictRead read = readOrder(items, name);
  if (read.outcome != StrictRead::Outcome::kLoaded) return read;
  const auto n = static_cast<std::int16_t>(read.order);
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1);
  // Each element takes a byte, and so does the whitespace before it: a file
  // too short for its order is read as a pipe is, and refused where it ends,
  // before the matrix of its order is made.
  const std::uint64_t left =
      file_bytes < 0 ? 0
                     : static_cast<std::uint64_t>(file_bytes) -
                           std::min(static_cast<std::uint64_t>(file_bytes), items.bytesPassed());
  if (file_bytes >= 0 && left >= 2 * std::uint64_t{count})
    read = readIntoMatrix(items, name, n, a_b);
  else
    read = readGrowing(items, name, n, a_b);
  if (read.outcome != StrictRead::Outcome::kLoaded) return read;
  return readEnd(items, name, n);
}

StrictRead readNumbersStrictly(numtext::TextIn& in, const std::string& name,
                               std::vector<double>& values, std::size_t count) {
  values.assign(count, 0.0);
  Items items(in);
  for (std::size_t k = 0; k < count; ++k) {
    if (!items.next()) {
      if (items.failed()) return readError(name, 0);
      return refused(name, "the file ends after " + std::to_string(k) + " of the " +
                               std::to_string(count) + " numbers");
    }
    const std::string item = items.take();
    if (items.failed()) return readError(name, 0);
    const char* fault = elementFault(item, values[k]);
    if (fault != nullptr)
      return refusedAt(name, items.start(),
                       quoted(item) + " " + fault + " (number " + std::to_string(k + 1) + " of " +
                           std::to_string(count) + ")");
  }
  // Nothing but whitespace may follow the last number.
  if (items.next()) {
    const std::string item = items.take();
    if (!items.failed())
      return refusedAt(
          name, items.start(),
          quoted(item) + " is more than the " + std::to_string(count) + " numbers of the system");
  }
  if (items.failed()) return readError(name, 0);
  return ended(StrictRead::Outcome::kLoaded, 0);
}
