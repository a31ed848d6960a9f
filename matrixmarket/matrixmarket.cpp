#include "matrixmarket/matrixmarket.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "matrixmarket/tuning.h"
#include "parallel/fresh.h"
#include "parallel/workers.h"

namespace fullrel3 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The stream is read this much at a time; a line must be shorter.
constexpr std::size_t kBlock = std::size_t{1} << 20;
// Entries are numbered in 32 bits while the rows are built.
constexpr std::uint64_t kMostEntries = 0xFFFFFFFF;

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string quoted(std::string_view s) {
  if (s.size() > 40) s = s.substr(0, 40);
  std::string q = "'";
  q.append(s);
  q += '\'';
  return q;
}

// Storage of the parallel path kept from one file to the next in one slot
// (a file read meanwhile on another thread takes its own): its pages stay
// mapped, where storage given back may be returned to the system by the
// heap and faulted in again, page by page, by the next file.
template <class T, int kSlot = 0>
class Kept {
 public:
  static T take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(kept_, T());
  }
  static void keep(T t) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = std::move(t);
  }

 private:
  static inline std::mutex mutex_;
  static inline T kept_;
};

// A text buffer and its size in bytes.
struct TextBuffer {
  std::unique_ptr<char[]> text;
  std::size_t bytes = 0;
};

// The lines of a stream, read in blocks, their ends (LF or CR LF) cut off,
// and the byte-order mark before the first.
class Lines {
 public:
  explicit Lines(std::istream& in) : in_(in), buffer_(2 * kBlock) {}
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() { release(); }

  // The next line; false at the end of the stream or at a line too long.
  bool next(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      if (newline != nullptr) {
        line = std::string_view(start, static_cast<std::size_t>(newline - start));
        if (line.size() >= kBlock) {
          too_long_ = true;
          return false;
        }
        begin_ = static_cast<std::size_t>(newline - buffer_.data()) + 1;
        break;
      }
      if (end_ - begin_ >= kBlock) {
        too_long_ = true;
        return false;
      }
      if (at_end_) {
        if (begin_ == end_) return false;
        line = std::string_view(start, end_ - begin_);
        begin_ = end_;
        break;
      }
      refill();
    }
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number_ == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(3);
    return true;
  }

  // The next whole lines: those within the tuning's block of bytes, or the
  // first line when it is longer, or the rest of the text; false at the end.
  // The lines are counted by the caller (passLines). The text after them
  // is read by readAhead(), which may run on this thread while the block is
  // read elsewhere, or else is read here.
  bool nextBlock(std::string_view& block) {
    if (text_ == nullptr) {
      capacity_ = std::max(matrixMarketTuning.block + kBlock, end_ - begin_);
      TextBuffer kept = Kept<TextBuffer>::take();
      text_ = kept.bytes == 2 * capacity_ ? std::move(kept.text)
                                          : std::unique_ptr<char[]>(new char[2 * capacity_]);
      held_ = end_ - begin_;
      std::memcpy(textOf(0), buffer_.data() + begin_, held_);
      std::vector<char>().swap(buffer_);
      begin_ = end_ = 0;
      fill(textOf(0), held_);
    } else {
      if (!ahead_) readAhead();
      current_ ^= 1;
      held_ = ahead_held_;
    }
    ahead_ = false;
    if (held_ == 0) return false;
    const char* start = textOf(current_);
    const char* last = start + std::min(matrixMarketTuning.block, held_);
    while (last > start && last[-1] != '\n') --last;
    if (last == start) {
      const auto* after = static_cast<const char*>(
          std::memchr(start + std::min(matrixMarketTuning.block, held_), '\n',
                      held_ - std::min(matrixMarketTuning.block, held_)));
      if (after != nullptr) {
        last = after + 1;
      } else if (at_end_) {
        last = start + held_;
      } else {
        too_long_ = true;
        return false;
      }
    }
    cut_ = static_cast<std::size_t>(last - start);
    block = std::string_view(start, cut_);
    return true;
  }

  // The text after the last block into the other buffer, as much as it holds.
  void readAhead() {
    char* next = textOf(current_ ^ 1);
    ahead_held_ = held_ - cut_;
    std::memcpy(next, textOf(current_) + cut_, ahead_held_);
    fill(next, ahead_held_);
    ahead_ = true;
  }
  void passLines(std::int64_t lines) { number_ += lines; }

  // Gives the buffers back once the text has been read to its end.
  void release() {
    std::vector<char>().swap(buffer_);
    begin_ = end_ = 0;
    if (text_ != nullptr) Kept<TextBuffer>::keep({std::move(text_), 2 * capacity_});
  }

  std::int64_t number() const { return number_; }
  bool tooLong() const { return too_long_; }
  bool failed() const { return in_.bad(); }

 private:
  void refill() {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
    const auto got = static_cast<std::size_t>(in_.gcount());
    end_ += got;
    if (got == 0 || !in_) at_end_ = true;
  }

  // Reads into `text` (holding `held` bytes) until it is full or the stream ends.
  void fill(char* text, std::size_t& held) {
    while (!at_end_ && held < capacity_) {
      in_.read(text + held, static_cast<std::streamsize>(capacity_ - held));
      const auto got = static_cast<std::size_t>(in_.gcount());
      held += got;
      if (got == 0 || !in_) at_end_ = true;
    }
  }

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  // The parallel path's two buffers, one after the other in one block (not
  // zero-filled: only what is read is touched; kept for the next file): the
  // current block's text and what follows it, and the text read ahead after
  // it.
  std::unique_ptr<char[]> text_;
  char* textOf(int which) { return text_.get() + capacity_ * static_cast<std::size_t>(which); }
  std::size_t capacity_ = 0, held_ = 0, cut_ = 0, ahead_held_ = 0;
  int current_ = 0;
  bool ahead_ = false;
  bool at_end_ = false, too_long_ = false;
  std::int64_t number_ = 0;
};

// The words of one line, separated by spaces and tabs.
struct Words {
  std::string_view line;
  std::size_t at = 0;
  std::string_view next() {
    while (at < line.size() && isSpace(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isSpace(line[at])) ++at;
    return line.substr(start, at - start);
  }
  // The column of a word of this line, or of the line's end for an empty one.
  std::int64_t column(std::string_view word) const {
    if (word.empty()) return static_cast<std::int64_t>(line.size()) + 1;
    return word.data() - line.data() + 1;
  }
};

bool isBlankOrComment(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  return i == line.size() || line[i] == '%';
}

enum class Symmetry { kGeneral, kSymmetric, kSkew };

struct Header {
  bool coordinate = true;
  bool integer = false;
  Symmetry symmetry = Symmetry::kGeneral;
  std::int64_t rows = 0, columns = 0;
  std::uint64_t entries = 0;  // as the size line gives them, or an array's values
  std::int64_t size_line = 0;
};

// The positions (from 0) of an array file's values in turn: column by
// column, the stored triangle alone (a skew-symmetric one starts below the
// diagonal).
struct ArrayWalk {
  const Header& h;
  std::int64_t row = h.symmetry == Symmetry::kSkew ? 1 : 0, col = 0;
  void next() {
    if (++row == h.rows) {
      ++col;
      row = h.symmetry == Symmetry::kGeneral ? 0 : col + (h.symmetry == Symmetry::kSkew);
    }
  }
};

// Whether the decimal text (digits, a point, an exponent) is at least 1 in
// magnitude: the side of the double range it left.
bool atLeastOne(std::string_view t) {
  const std::size_t e = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view x = t.substr(e + 1);
    const bool negative = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    for (char c : x) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const auto lead = first < point ? static_cast<std::int64_t>(point - first) - 1
                                  : -static_cast<std::int64_t>(first - point);
  return lead + exponent >= 0;
}

// Gives a vector's storage back (`v = {}` would keep it: that is the
// initializer-list assignment).
template <class T>
void freeStorage(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// The entry arrays the reader works in and gives back, each kept in its
// slot for the next file when it is small enough (a larger one is mapped
// fresh by the system anyway, its pages by the workers).
enum Slot { kRowsSlot, kColumnsSlot, kValuesSlot, kKeysSlot };
constexpr std::size_t kMostKeptBytes = std::size_t{16} << 20;

template <int kSlot, class T>
void keepStorage(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) <= kMostKeptBytes) {
    v.clear();
    Kept<std::vector<T>, kSlot>::keep(std::move(v));
  }
  freeStorage(v);
}

template <int kSlot, class T>
std::vector<T> keptStorage() {
  std::vector<T> v = Kept<std::vector<T>, kSlot>::take();
  v.clear();
  return v;
}

// Where a line was refused and why, for the reader and for each piece of
// text read in parallel.
struct Failure {
  std::int64_t line = 0, column = 0;
  std::string message;
  bool set(std::int64_t l, std::int64_t c, std::string m) {
    line = l;
    column = c;
    message = std::move(m);
    return false;
  }
};

// The rules of one entry line, apart from the reader: its indices, its
// value and what may follow.
struct EntryRules {
  static bool index(Failure& e, std::int64_t line, const Words& w, std::string_view t,
                    const char* what, std::int64_t size, std::int64_t& out) {
    if (t.empty())
      return e.set(line, w.column(t), std::string("the entry ends before its ") + what + " index");
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (p != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        (v == 0 && ec == std::errc()))
      return e.set(
          line, w.column(t),
          std::string("the ") + what + " index " + quoted(t) + " is not a positive integer");
    if (ec == std::errc::result_out_of_range || v > static_cast<std::uint64_t>(size))
      return e.set(line, w.column(t),
                   std::string("the ") + what + " index " + quoted(t) + " is outside 1.." +
                       std::to_string(size));
    out = static_cast<std::int64_t>(v);
    return true;
  }

  static bool value(Failure& e, std::int64_t line, const Words& w, std::string_view t, bool integer,
                    double& out) {
    if (t.empty()) return e.set(line, w.column(t), "the entry ends before its value");
    std::string_view u = t;
    if (u[0] == '+' && u.size() > 1 && u[1] != '-' && u[1] != '+') u.remove_prefix(1);
    const std::string_view magnitude = u[0] == '-' ? u.substr(1) : u;
    if (!magnitude.empty() && std::strchr("iInN", magnitude[0]) != nullptr)
      return e.set(line, w.column(t), quoted(t) + " is not a finite number");
    if (integer &&
        (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos))
      return e.set(line, w.column(t), quoted(t) + " is not an integer");
    double v = 0;
    auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), v, std::chars_format::general);
    if (p != u.data() + u.size() || ec == std::errc::invalid_argument)
      return e.set(line, w.column(t), quoted(t) + " is not a number");
    if (ec == std::errc::result_out_of_range) {
      if (atLeastOne(magnitude))
        return e.set(line, w.column(t), quoted(t) + " is beyond the range of a double");
      v = u[0] == '-' ? -0.0 : 0.0;  // below half the least subnormal: the nearest is a zero
    }
    if (integer) {
      char text[400];
      const auto r =
          std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::fixed, 0);
      std::string_view digits =
          magnitude.substr(std::min(magnitude.find_first_not_of('0'), magnitude.size()));
      if (digits.empty()) digits = "0";
      if (std::string_view(text, static_cast<std::size_t>(r.ptr - text)) != digits)
        return e.set(line, w.column(t), "the integer " + quoted(t) + " is not exactly a double");
    }
    out = v;
    return true;
  }

  // A coordinate entry on `text` (line `line`), indices from 1.
  static bool coordinate(Failure& e, const Header& h, std::int64_t line, std::string_view text,
                         std::int64_t& i, std::int64_t& j, double& v) {
    Words w{text};
    const std::string_view ti = w.next(), tj = w.next();
    if (!index(e, line, w, ti, "row", h.rows, i) || !index(e, line, w, tj, "column", h.columns, j))
      return false;
    if (h.symmetry == Symmetry::kSymmetric && i < j)
      return e.set(line, w.column(ti),
                   "the entry (" + std::to_string(i) + ", " + std::to_string(j) +
                       ") is above the diagonal of a symmetric matrix");
    if (h.symmetry == Symmetry::kSkew && i <= j)
      return e.set(line, w.column(ti),
                   "the entry (" + std::to_string(i) + ", " + std::to_string(j) + ") is " +
                       (i == j ? "on" : "above") + " the diagonal of a skew-symmetric matrix");
    return rest(e, h, line, w, v);
  }

  // The value and nothing after it.
  static bool rest(Failure& e, const Header& h, std::int64_t line, Words& w, double& v) {
    const std::string_view tv = w.next();
    if (!value(e, line, w, tv, h.integer, v)) return false;
    const std::string_view extra = w.next();
    if (!extra.empty())
      return e.set(line, w.column(extra), quoted(extra) + " after the entry's value");
    return true;
  }
};

class Reader {
 public:
  Reader(std::istream& in, std::string_view name) : lines_(in) { error_.name = name; }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { releaseText(); }

  MatrixMarketError& error() { return error_; }

  // Once the entries are all read: the text's buffer is given back.
  void releaseText() {
    lines_.release();
    if (!pieces_.empty()) Kept<std::vector<Piece>>::keep(std::move(pieces_));
    pieces_.clear();
  }

  bool fail(std::int64_t line, std::int64_t column, std::string message) {
    error_.line = line;
    error_.column = column;
    error_.message = std::move(message);
    return false;
  }

  // The banner and the size line.
  bool readHeader(Header& h) {
    std::string_view line;
    if (!nextLine(line, false)) return endBefore("the banner");
    Words w{line};
    const std::string_view banner = w.next();
    if (!sameWord(banner, "%%MatrixMarket"))
      return fail(1, 1, "no %%MatrixMarket banner: the first line must start with it");
    const std::string_view object = w.next(), format = w.next(), field = w.next(),
                           symmetry = w.next(), more = w.next();
    if (object.empty()) return fail(1, w.column(object), "the banner ends before its object");
    if (!sameWord(object, "matrix"))
      return fail(1, w.column(object), quoted(object) + " is not a Matrix Market object (matrix)");
    if (format.empty()) return fail(1, w.column(format), "the banner ends before its format");
    if (sameWord(format, "array"))
      h.coordinate = false;
    else if (!sameWord(format, "coordinate"))
      return fail(1, w.column(format),
                  quoted(format) + " is not a Matrix Market format (coordinate or array)");
    if (field.empty()) return fail(1, w.column(field), "the banner ends before its field");
    if (sameWord(field, "integer"))
      h.integer = true;
    else if (sameWord(field, "pattern") || sameWord(field, "complex"))
      return fail(1, w.column(field),
                  "a " + std::string(field) + " matrix: the system needs real values");
    else if (!sameWord(field, "real"))
      return fail(1, w.column(field),
                  quoted(field) + " is not a Matrix Market field (real or integer)");
    if (symmetry.empty()) return fail(1, w.column(symmetry), "the banner ends before its symmetry");
    if (sameWord(symmetry, "symmetric"))
      h.symmetry = Symmetry::kSymmetric;
    else if (sameWord(symmetry, "skew-symmetric"))
      h.symmetry = Symmetry::kSkew;
    else if (sameWord(symmetry, "hermitian"))
      return fail(1, w.column(symmetry), "a hermitian matrix: the system needs real values");
    else if (!sameWord(symmetry, "general"))
      return fail(1, w.column(symmetry),
                  quoted(symmetry) +
                      " is not a Matrix Market symmetry (general, symmetric or skew-symmetric)");
    if (!more.empty()) return fail(1, w.column(more), quoted(more) + " after the banner");

    if (!nextLine(line, true)) return endBefore("the size line");
    h.size_line = lines_.number();
    Words s{line};
    const std::string_view rows = s.next(), columns = s.next();
    const std::string_view entries = h.coordinate ? s.next() : std::string_view(), extra = s.next();
    if (!count(s, rows, "number of rows", SparseMatrix::kMaxOrder, h.rows) ||
        !count(s, columns, "number of columns", SparseMatrix::kMaxOrder, h.columns))
      return false;
    std::int64_t listed = 0;
    if (h.coordinate && !count(s, entries, "number of entries", INT64_MAX, listed, true))
      return false;
    if (!extra.empty())
      return fail(h.size_line, s.column(extra), quoted(extra) + " after the sizes");
    if (h.symmetry != Symmetry::kGeneral && h.rows != h.columns)
      return fail(h.size_line, s.column(rows),
                  "a " + std::string(symmetry) + " matrix must be square, not " +
                      std::to_string(h.rows) + " x " + std::to_string(h.columns));
    // How many values the shape holds (or stores, for a symmetric one).
    const auto r = static_cast<std::uint64_t>(h.rows), c = static_cast<std::uint64_t>(h.columns);
    std::uint64_t most = r * c;
    if (h.symmetry == Symmetry::kSymmetric) most = r * (r + 1) / 2;
    if (h.symmetry == Symmetry::kSkew) most = r * (r - 1) / 2;
    if (!h.coordinate) {
      h.entries = most;
    } else {
      h.entries = static_cast<std::uint64_t>(listed);
      if (h.entries > most)
        return fail(h.size_line, s.column(entries),
                    "the size line promises " + std::to_string(h.entries) + " entries; a " +
                        std::to_string(h.rows) + " x " + std::to_string(h.columns) + " " +
                        std::string(symmetry) + " matrix stores at most " + std::to_string(most));
    }
    if (h.entries > kMostEntries)
      return fail(
          h.size_line, 1,
          std::to_string(h.entries) + " entries: more than the 4294967295 this reader takes");
    return true;
  }

  // Calls take(i, j, value, k) for the k-th entry (indices from 0); then
  // refuses anything but blank and comment lines after the last.
  template <class Take>
  bool readEntries(const Header& h, Take&& take) {
    std::string_view line;
    std::int64_t expected_line = lines_.number() + 1;
    ArrayWalk at{h};
    for (std::uint64_t k = 0; k < h.entries; ++k) {
      if (!nextLine(line, true)) {
        if (lines_.tooLong() || lines_.failed()) return endBefore("");
        return fail(lines_.number() + 1, 1,
                    "the file ends after " + std::to_string(k) + " of the " +
                        std::to_string(h.entries) + " entries the size line promises");
      }
      if (lines_.number() != expected_line) anchors_.push_back({k, lines_.number()});
      expected_line = lines_.number() + 1;
      std::int64_t i = at.row + 1, j = at.col + 1;
      double v;
      Failure e;
      bool ok;
      if (h.coordinate) {
        ok = EntryRules::coordinate(e, h, lines_.number(), line, i, j, v);
      } else {
        Words w{line};
        ok = EntryRules::rest(e, h, lines_.number(), w, v);
      }
      if (!ok) return fail(e.line, e.column, std::move(e.message));
      take(i - 1, j - 1, v, k);
      if (!h.coordinate) at.next();
    }
    while (nextLine(line, true)) {
      Words w{line};
      return fail(lines_.number(), w.column(w.next()),
                  "data after the last of the " + std::to_string(h.entries) +
                      " entries the size line promises");
    }
    if (lines_.tooLong() || lines_.failed()) return endBefore("");
    return true;
  }

  // The entries read as readEntries reads them, from blocks of text cut into
  // pieces that the workers read side by side while this thread reads the
  // text after the block; the same entries, lines and refusals. Calls
  // grow(entries, store) for each of the caller's kStores stores, while a
  // block is read (with the entries it likely holds) and after (with those
  // it held), then take(piece, k) with each piece of the block, k the number of the
  // piece's first entry: on the workers side by side when `side_by_side`,
  // else in turn.
  template <class Grow, class Take>
  bool readEntriesInParallel(const Header& h, Grow&& grow, Take&& take, bool side_by_side) {
    const unsigned threads = parallel::parallelThreads();
    std::uint64_t count = 0;
    std::string_view block;
    std::vector<Piece>& pieces = pieces_;
    if (pieces.empty()) pieces = Kept<std::vector<Piece>>::take();
    std::vector<std::uint64_t> firsts;
    while (lines_.nextBlock(block)) {
      const std::size_t parts = std::max<std::size_t>(
          1, std::min<std::size_t>(threads * 4, block.size() / matrixMarketTuning.piece));
      pieces.resize(std::max(pieces.size(), parts));
      firsts.resize(pieces.size());
      for (std::size_t p = 0; p < parts; ++p) pieces[p].clear();
      const char* cut = block.data();
      for (std::size_t p = 0; p < parts; ++p) {  // cut after a line end
        const char* end = p + 1 == parts
                              ? block.data() + block.size()
                              : std::max(cut, block.data() + block.size() * (p + 1) / parts);
        if (p + 1 < parts)
          while (end < block.data() + block.size() && end[-1] != '\n') ++end;
        pieces[p].text = std::string_view(cut, static_cast<std::size_t>(end - cut));
        cut = end;
      }
      // This thread reads the text after the block, kStores workers grow the
      // stores to the entries the block is likely to hold, the rest read
      // the pieces.
      const std::uint64_t likely = std::min(h.entries, count + likelyEntries(block, count));
      parallel::WorkerPool::shared().run(static_cast<unsigned>(parts) + 1 + kStores, threads,
                                         [&](unsigned p) {
                                           if (p == 0)
                                             lines_.readAhead();
                                           else if (p <= kStores)
                                             grow(likely, p - 1);
                                           else
                                             pieces[p - 1 - kStores].read(h);
                                         });
      for (std::size_t p = 0; p < parts; ++p) {
        Piece& piece = pieces[p];
        const std::int64_t before = lines_.number();  // the line before the piece
        const std::uint64_t room = h.entries - count;
        // A line past the last entry the size line promises, read as an
        // entry or refused as one: data after the last (a line too long is
        // refused as such).
        const bool past =
            piece.entries() > room || (piece.failed && !piece.too_long && piece.entries() == room);
        if (past) {
          const std::int64_t line =
              piece.entries() > room ? piece.lineOf(room) : piece.failure.line;
          Words w{piece.lineText(line)};
          return fail(before + line, w.column(w.next()),
                      "data after the last of the " + std::to_string(h.entries) +
                          " entries the size line promises");
        }
        if (piece.failed)
          return fail(before + piece.failure.line, piece.failure.column,
                      std::move(piece.failure.message));
        for (const Anchor& a : piece.anchors)
          anchors_.push_back({count + a.entry, before + a.line});
        firsts[p] = count;
        count += piece.entries();
        lines_.passLines(piece.lines);
      }
      for (unsigned store = 0; store < kStores; ++store) grow(count, store);
      read_bytes_ += block.size();
      if (side_by_side) {
        parallel::WorkerPool::shared().run(static_cast<unsigned>(parts), threads,
                                           [&](unsigned p) { take(pieces[p], firsts[p]); });
      } else {
        for (std::size_t p = 0; p < parts; ++p) take(pieces[p], firsts[p]);
      }
    }
    if (lines_.tooLong() || lines_.failed()) return endBefore("");
    if (count < h.entries)
      return fail(lines_.number() + 1, 1,
                  "the file ends after " + std::to_string(count) + " of the " +
                      std::to_string(h.entries) + " entries the size line promises");
    return true;
  }

  // Stores of the entries the caller grows as blocks are read.
  static constexpr unsigned kStores = 3;

  // The line of the k-th entry.
  std::int64_t lineOf(std::uint64_t k, std::int64_t size_line) const {
    auto it = std::upper_bound(anchors_.begin(), anchors_.end(), k,
                               [](std::uint64_t key, const Anchor& a) { return key < a.entry; });
    if (it == anchors_.begin()) return size_line + 1 + static_cast<std::int64_t>(k);
    --it;
    return it->line + static_cast<std::int64_t>(k - it->entry);
  }

 private:
  // An entry whose line does not follow the one before (comment or blank
  // lines between): the lines of the entries after it count from there.
  struct Anchor {
    std::uint64_t entry;
    std::int64_t line;
  };

  // A piece of a block of whole lines, read on its own: its entries (indices
  // from 0), its lines counted from 1 within it, its anchors, and the first
  // line it refused.
  struct Piece {
    std::string_view text;
    std::vector<std::uint32_t> rows, columns;  // from 0
    std::vector<double> values;
    std::vector<Anchor> anchors;
    std::int64_t lines = 0;
    bool failed = false, too_long = false;
    Failure failure;

    std::uint64_t entries() const { return values.size(); }

    void clear() {
      rows.clear();
      columns.clear();
      values.clear();
      anchors.clear();
      lines = 0;
      failed = too_long = false;
    }

    void read(const Header& h) {
      const char* p = text.data();
      const char* const end = p + text.size();
      std::int64_t last_entry_line = -1;
      while (p < end) {
        const auto* newline =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = newline != nullptr ? newline : end;
        std::string_view line(p, static_cast<std::size_t>(line_end - p));
        p = newline != nullptr ? newline + 1 : end;
        ++lines;
        if (line.size() >= kBlock) {
          failure.set(lines, 1, "a line longer than " + std::to_string(kBlock) + " bytes");
          failed = too_long = true;
          return;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isBlankOrComment(line)) continue;
        std::int64_t i = 0, j = 0;
        double v;
        Words w{line};
        if (h.coordinate ? !EntryRules::coordinate(failure, h, lines, line, i, j, v)
                         : !EntryRules::rest(failure, h, lines, w, v)) {
          failed = true;
          return;
        }
        if (lines != last_entry_line + 1) anchors.push_back({entries(), lines});
        last_entry_line = lines;
        if (h.coordinate) {
          rows.push_back(static_cast<std::uint32_t>(i - 1));
          columns.push_back(static_cast<std::uint32_t>(j - 1));
        }
        values.push_back(v);
      }
    }

    // The line (from 1 in the piece) of its k-th entry.
    std::int64_t lineOf(std::uint64_t k) const {
      auto it = std::upper_bound(anchors.begin(), anchors.end(), k,
                                 [](std::uint64_t key, const Anchor& a) { return key < a.entry; });
      --it;  // the first entry has an anchor
      return it->line + static_cast<std::int64_t>(k - it->entry);
    }

    // The text of its line `line` (from 1), without the line end.
    std::string_view lineText(std::int64_t line) const {
      std::string_view rest = text;
      for (std::int64_t l = 1; l < line; ++l) rest.remove_prefix(rest.find('\n') + 1);
      std::string_view found = rest.substr(0, rest.find('\n'));
      if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
      return found;
    }
  };

  // The next line; past the banner, blank and comment lines are skipped.
  bool nextLine(std::string_view& line, bool skip) {
    while (lines_.next(line))
      if (!skip || !isBlankOrComment(line)) return true;
    return false;
  }

  bool endBefore(const char* what) {
    if (lines_.tooLong())
      return fail(lines_.number() + 1, 1,
                  "a line longer than " + std::to_string(kBlock) + " bytes");
    if (lines_.failed()) return fail(lines_.number() + 1, 1, "the file could not be read on");
    return fail(lines_.number() + 1, 1, std::string("the file ends before ") + what);
  }

  bool count(const Words& w, std::string_view t, const char* what, std::int64_t most,
             std::int64_t& out, bool zero_too = false) {
    const std::int64_t line = lines_.number();
    if (t.empty())
      return fail(line, w.column(t), std::string("the size line ends before its ") + what);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    const bool digits = t.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        (v == 0 && !zero_too && ec == std::errc()))
      return fail(line, w.column(t),
                  std::string("the ") + what + " " + quoted(t) + " is not a " +
                      (zero_too ? "whole number" : "positive integer"));
    if (ec == std::errc::result_out_of_range || v > static_cast<std::uint64_t>(most))
      return fail(
          line, w.column(t),
          std::string("the ") + what + " " + quoted(t) + " is above " + std::to_string(most));
    out = static_cast<std::int64_t>(v);
    return true;
  }

  // How many entries a block likely holds: as many a byte as the blocks
  // before it, or, for the first, as the lines of its start; a sixteenth
  // more.
  std::uint64_t likelyEntries(std::string_view block, std::uint64_t count) const {
    double per_byte = 0;
    if (read_bytes_ > 0) {
      per_byte = static_cast<double>(count) / static_cast<double>(read_bytes_);
    } else {
      const std::string_view start = block.substr(0, std::size_t{1} << 18);
      per_byte = static_cast<double>(std::count(start.begin(), start.end(), '\n')) /
                 static_cast<double>(start.size());
    }
    return static_cast<std::uint64_t>(per_byte * static_cast<double>(block.size()) * (17.0 / 16));
  }

  Lines lines_;
  MatrixMarketError error_;
  std::vector<Anchor> anchors_;
  std::size_t read_bytes_ = 0;  // of the blocks read in parallel so far
  std::vector<Piece> pieces_;   // their storage kept from block to block
};

// How many ranges inRanges cuts `count` items into: parts of the tuning's
// `part` or more `cost` units (a quarter million: a smaller job is over
// before workers wake), four a thread at most.
unsigned rangesFor(std::size_t count, std::size_t cost) {
  return static_cast<unsigned>(std::clamp<std::size_t>(
      count * cost / matrixMarketTuning.part, 1, std::size_t{parallel::parallelThreads()} * 4));
}

// Calls f(first, last, range) on consecutive ranges that cover [0, count),
// numbered from 0, on the workers side by side when there is work enough;
// and each task of `beside` once alongside (the first on this thread).
template <class F, class... Beside>
void inRanges(std::size_t count, std::size_t cost, F&& f, Beside&&... beside) {
  const unsigned parts = rangesFor(count, cost);
  constexpr unsigned kBeside = sizeof...(Beside);
  parallel::WorkerPool::shared().run(parts + kBeside, parallel::parallelThreads(), [&](unsigned p) {
    if (p < kBeside) {
      unsigned task = 0;
      ((task++ == p ? beside() : void()), ...);
      return;
    }
    p -= kBeside;
    f(count * p / parts, count * (p + 1) / parts, p);
  });
}

// The compressed rows of a general array's values, listed column by column.
void rowsOfArray(std::size_t n, const std::vector<double>& values,
                 std::vector<std::uint64_t>& offsets, std::vector<std::uint32_t>& columns,
                 std::vector<double>& row_values) {
  for (std::size_t i = 0; i <= n; ++i) offsets[i] = i * n;
  inRanges(n, n, [&](std::size_t first, std::size_t last, unsigned) {
    for (std::size_t i0 = first; i0 < last; i0 += 16) {  // 16 rows at a time, for the cache
      const std::size_t i1 = std::min(last, i0 + 16);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = i0; i < i1; ++i) {
          row_values[i * n + j] = values[j * n + i];
          columns[i * n + j] = static_cast<std::uint32_t>(j);
        }
    }
  });
}

// Whether the entries are listed row after row, each row's columns
// strictly ascending; the tasks `beside` run alongside.
template <class... Beside>
bool inRowOrder(const std::vector<std::uint32_t>& rows, const std::vector<std::uint32_t>& columns,
                Beside&&... beside) {
  std::atomic<bool> ordered{true};
  inRanges(
      rows.size(), 1,
      [&](std::size_t first, std::size_t last, unsigned) {
        for (std::size_t k = std::max<std::size_t>(first, 1); k < last; ++k)
          if (rows[k] < rows[k - 1] || (rows[k] == rows[k - 1] && columns[k] <= columns[k - 1])) {
            ordered.store(false, std::memory_order_relaxed);
            return;
          }
      },
      beside...);
  return ordered.load();
}

// The row offsets of entries in row order: row i starts at the first entry
// of a row at or after it. Each offset is written by the one entry that
// starts it (or after the last, by the end).
void rowStarts(const std::vector<std::uint32_t>& rows, std::vector<std::uint64_t>& offsets) {
  inRanges(rows.size(), 1, [&](std::size_t first, std::size_t last, unsigned) {
    for (std::size_t k = first; k < last; ++k)
      for (std::size_t i = k == 0 ? 0 : rows[k - 1] + std::size_t{1}; i <= rows[k]; ++i)
        offsets[i] = k;
  });
  const std::size_t after = rows.empty() ? 0 : rows.back() + std::size_t{1};
  std::fill(offsets.begin() + static_cast<std::ptrdiff_t>(after), offsets.end(), rows.size());
}

// The entry given again earliest (UINT64_MAX: none), and the entry it repeats.
struct Twice {
  std::uint64_t twice = UINT64_MAX, first = 0;
};

// Sorts the keys of rows [r0, r1), the first starting at `start` (its
// offset may not be written yet), and finds among them an entry given again
// earlier than `found` names.
void sortRows(const std::vector<std::uint64_t>& offsets, std::size_t r0, std::size_t r1,
              std::uint64_t start, std::vector<std::uint64_t>& keys, Twice& found) {
  for (std::size_t i = r0; i < r1; ++i) {
    const auto b = keys.begin() + static_cast<std::ptrdiff_t>(i == r0 ? start : offsets[i]);
    const auto e = keys.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]);
    if (!std::is_sorted(b, e)) std::sort(b, e);
    for (auto it = b; it + 1 < e; ++it)
      if ((*it >> 33) == (it[1] >> 33) && (it[1] & 0xFFFFFFFF) < found.twice) {
        found.twice = it[1] & 0xFFFFFFFF;
        found.first = *it & 0xFFFFFFFF;
      }
  }
}

// The keys that keysByRow gives, placed in one pass over the list: the
// plain way, and the faster on one thread.
std::vector<std::uint64_t> keysByRowInTurn(const std::vector<std::uint32_t>& rows,
                                           const std::vector<std::uint32_t>& columns, bool mirrored,
                                           std::vector<std::uint64_t>& offsets, Twice& twice) {
  const std::size_t n = offsets.size() - 1;
  std::fill(offsets.begin(), offsets.end(), 0);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ++offsets[rows[k] + std::size_t{1}];
    if (mirrored && rows[k] != columns[k]) ++offsets[columns[k] + std::size_t{1}];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::uint64_t> keys = keptStorage<kKeysSlot, std::uint64_t>();
  keys.reserve(offsets[n]);
  parallel::growFresh(keys, offsets[n]);
  // While the keys are placed, offsets[i + 1] is where row i's next key
  // goes (so it starts as row i's start), and row i's end after.
  for (std::size_t i = n; i > 0; --i) offsets[i] = offsets[i - 1];
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t i = rows[k];
    const std::uint32_t j = columns[k];
    keys[offsets[i + 1]++] = std::uint64_t{j} << 33 | k;
    if (mirrored && i != j)
      keys[offsets[j + std::size_t{1}]++] = std::uint64_t{i} << 33 | std::uint64_t{1} << 32 | k;
  }
  sortRows(offsets, 0, n, 0, keys, twice);
  return keys;
}

// The keys (column << 33 | mirrored << 32 | entry) of the stored entries
// row by row, each row's sorted (the columns ascend, and an entry given
// twice sits beside its first), the rows' offsets, and the entry given
// twice that one pass over the rows would name. The entries are first
// gathered by blocks of rows (the parts of the list side by side, each into
// its own place in every block), then each block's rows are placed and
// sorted by one worker. On one thread, keysByRowInTurn.
std::vector<std::uint64_t> keysByRow(const std::vector<std::uint32_t>& rows,
                                     const std::vector<std::uint32_t>& columns, bool mirrored,
                                     std::vector<std::uint64_t>& offsets, Twice& twice) {
  if (parallel::parallelThreads() == 1)
    return keysByRowInTurn(rows, columns, mirrored, offsets, twice);
  constexpr std::size_t kMostBlocks = 1024;
  const std::size_t n = offsets.size() - 1, m = rows.size();
  unsigned shift = 0;  // a block holds 2^shift rows
  while ((n - 1) >> shift >= kMostBlocks) ++shift;
  const std::size_t blocks = ((n - 1) >> shift) + 1;
  const std::uint32_t low = (std::uint32_t{1} << shift) - 1;
  // Calls f(row, column, mirrored) for the stored entries of entry k.
  auto stored = [&](std::size_t k, auto&& f) {
    f(rows[k], columns[k], std::uint64_t{0});
    if (mirrored && rows[k] != columns[k]) f(columns[k], rows[k], std::uint64_t{1});
  };
  // Each part's count of entries in each block, then where its next goes.
  const unsigned parts = rangesFor(m, 1);
  std::vector<std::uint64_t> at(std::size_t{parts} * blocks, 0);
  inRanges(m, 1, [&](std::size_t first, std::size_t last, unsigned p) {
    std::uint64_t* count = &at[p * blocks];
    for (std::size_t k = first; k < last; ++k)
      stored(k, [&](std::uint32_t i, std::uint32_t, std::uint64_t) { ++count[i >> shift]; });
  });
  std::vector<std::uint64_t> block_start(blocks + 1);
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    block_start[b] = total;
    for (unsigned p = 0; p < parts; ++p) total += std::exchange(at[p * blocks + b], total);
  }
  block_start[blocks] = total;
  std::vector<std::uint64_t> keys = keptStorage<kKeysSlot, std::uint64_t>();
  keys.reserve(total);
  parallel::growFresh(keys, total);
  // Gathered: the row within its block, mirrored, the entry.
  inRanges(m, 1, [&](std::size_t first, std::size_t last, unsigned p) {
    std::uint64_t* next = &at[p * blocks];
    for (std::size_t k = first; k < last; ++k)
      stored(k, [&](std::uint32_t i, std::uint32_t, std::uint64_t mirror) {
        keys[next[i >> shift]++] = std::uint64_t{i & low} << 33 | mirror << 32 | k;
      });
  });
  // Placed: a block's entries counted by row, then put in their rows.
  offsets[0] = 0;
  std::vector<Twice> found(rangesFor(blocks, std::max<std::uint64_t>(1, total / blocks)));
  inRanges(blocks, std::max<std::uint64_t>(1, total / blocks),
           [&](std::size_t first, std::size_t last, unsigned part) {
             std::vector<std::uint64_t> items, start;
             for (std::size_t b = first; b < last; ++b) {
               const std::size_t r0 = b << shift, r1 = std::min(n, (b + 1) << shift);
               items.assign(keys.begin() + static_cast<std::ptrdiff_t>(block_start[b]),
                            keys.begin() + static_cast<std::ptrdiff_t>(block_start[b + 1]));
               start.assign(r1 - r0 + 1, 0);
               for (std::uint64_t item : items) ++start[(item >> 33) + 1];
               start[0] = block_start[b];
               for (std::size_t i = 0; i < r1 - r0; ++i) start[i + 1] += start[i];
               for (std::size_t i = r0 + 1; i <= r1; ++i) offsets[i] = start[i - r0];
               for (std::uint64_t item : items) {
                 const std::uint64_t mirror = item >> 32 & 1;
                 const std::size_t k = item & 0xFFFFFFFF;
                 const std::uint32_t j = mirror != 0 ? rows[k] : columns[k];
                 keys[start[item >> 33]++] = std::uint64_t{j} << 33 | mirror << 32 | k;
               }
               sortRows(offsets, r0, r1, block_start[b], keys, found[part]);
             }
           });
  for (const Twice& f : found)
    if (f.twice < twice.twice) twice = f;
  return keys;
}

std::string sizeText(std::uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

}  // namespace

std::string MatrixMarketError::text() const {
  return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

bool isMatrixMarketBanner(std::string_view first_line) {
  if (first_line.starts_with(kByteOrderMark)) first_line.remove_prefix(3);
  return first_line.size() >= 14 && sameWord(first_line.substr(0, 14), "%%MatrixMarket");
}

MatrixMarketRead<SparseMatrix> readMatrixMarket(std::istream& in, std::string_view name) {
  MatrixMarketRead<SparseMatrix> read;
  Reader reader(in, name);
  Header h;
  auto refuse = [&] {
    read.error = std::move(reader.error());
    return std::move(read);
  };
  if (!reader.readHeader(h)) return refuse();
  if (h.rows != h.columns) {
    reader.fail(h.size_line, 1,
                "the matrix is " + std::to_string(h.rows) + " x " + std::to_string(h.columns) +
                    ": the system needs a square one");
    return refuse();
  }
  const auto n = static_cast<std::size_t>(h.rows);
  const bool mirrored = h.symmetry != Symmetry::kGeneral;
  const bool dense = !h.coordinate && !mirrored;  // no indices: they follow from the order
  try {
    // The entries as the file lists them, 16 bytes each: the room for all
    // that the size line promises taken at once, its pages mapped as the
    // entries come (a size line that promises more than the file holds
    // costs no memory).
    std::vector<std::uint32_t> rows = keptStorage<kRowsSlot, std::uint32_t>(),
                               columns = keptStorage<kColumnsSlot, std::uint32_t>();
    std::vector<double> values = keptStorage<kValuesSlot, double>();
    try {
      if (!dense) {
        rows.reserve(h.entries);
        columns.reserve(h.entries);
      }
      values.reserve(h.entries);
    } catch (const std::bad_alloc&) {
      reader.fail(h.size_line, 1,
                  std::to_string(h.entries) + " entries need " + sizeText(h.entries * 16) +
                      ": more memory than there is");
      return refuse();
    }
    // On more than one thread the workers grow the arrays and copy the
    // pieces into them; on one, the pieces are appended as they come (no
    // zeros written first).
    const bool side_by_side = parallel::parallelThreads() > 1;
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    const bool entries_read =
        h.entries >= matrixMarketTuning.parallel_entries
            ? reader.readEntriesInParallel(
                  h,
                  [&](std::uint64_t entries, unsigned store) {
                    if (!side_by_side) return;
                    if (store == 0) values.resize(std::max<std::size_t>(values.size(), entries));
                    if (h.coordinate && store == 1)
                      rows.resize(std::max<std::size_t>(rows.size(), entries));
                    if (h.coordinate && store == 2)
                      columns.resize(std::max<std::size_t>(columns.size(), entries));
                  },
                  [&](const auto& piece, std::uint64_t k) {
                    if (!side_by_side) {
                      if (h.coordinate) {
                        append(rows, piece.rows);
                        append(columns, piece.columns);
                      }
                      append(values, piece.values);
                      return;
                    }
                    const auto at = static_cast<std::ptrdiff_t>(k);
                    if (h.coordinate) {
                      std::copy(piece.rows.begin(), piece.rows.end(), rows.begin() + at);
                      std::copy(piece.columns.begin(), piece.columns.end(), columns.begin() + at);
                    }
                    std::copy(piece.values.begin(), piece.values.end(), values.begin() + at);
                  },
                  side_by_side)
            : reader.readEntries(h, [&](std::int64_t i, std::int64_t j, double v, std::uint64_t) {
                if (h.coordinate) {
                  rows.push_back(static_cast<std::uint32_t>(i));
                  columns.push_back(static_cast<std::uint32_t>(j));
                }
                values.push_back(v);
              });
    if (!entries_read) return refuse();
    std::vector<std::uint64_t> offsets;
    offsets.reserve(n + 1);
    // A list in row order is the compressed rows already (as most programs
    // write them); the text is given back and the offsets made beside the
    // check.
    const bool in_row_order =
        h.coordinate && !mirrored &&
        inRowOrder(
            rows, columns, [&] { reader.releaseText(); }, [&] { offsets.resize(n + 1); });
    reader.releaseText();
    parallel::growFresh(offsets, n + 1);
    if (!h.coordinate && mirrored) {  // an array's stored triangle, column by column
      rows.resize(values.size());
      columns.resize(values.size());
      ArrayWalk at{h};
      for (std::size_t k = 0; k < values.size(); ++k, at.next()) {
        rows[k] = static_cast<std::uint32_t>(at.row);
        columns[k] = static_cast<std::uint32_t>(at.col);
      }
    }

    // A general array is its values transposed.
    if (dense) {
      std::vector<std::uint32_t> array_columns;
      std::vector<double> row_values;
      array_columns.reserve(values.size());
      row_values.reserve(values.size());
      parallel::growFresh(array_columns, values.size());
      parallel::growFresh(row_values, values.size());
      rowsOfArray(n, values, offsets, array_columns, row_values);
      keepStorage<kValuesSlot>(values);
      auto built = SparseMatrix::fromCompressedRows(
          h.rows, std::move(offsets), std::move(array_columns), std::move(row_values));
      read.value = std::move(*built);
      return read;
    }
    if (in_row_order) {
      rowStarts(rows, offsets);
      keepStorage<kRowsSlot>(rows);
      auto built = SparseMatrix::fromCompressedRows(h.rows, std::move(offsets), std::move(columns),
                                                    std::move(values));
      read.value = std::move(*built);
      return read;
    }

    // Each row's entries as keys (column, mirrored, entry), sorted: the
    // columns ascend, and an entry given twice sits beside its first.
    Twice twice;
    std::vector<std::uint64_t> keys = keysByRow(rows, columns, mirrored, offsets, twice);
    keepStorage<kRowsSlot>(rows);
    keepStorage<kColumnsSlot>(columns);
    if (twice.twice != UINT64_MAX) {
      reader.fail(reader.lineOf(twice.twice, h.size_line), 1,
                  "the entry is given twice: first on line " +
                      std::to_string(reader.lineOf(twice.first, h.size_line)));
      return refuse();
    }
    // The rows' values, then their columns: never more than three of the
    // four arrays held at once.
    std::vector<double> row_values;
    row_values.reserve(keys.size());
    parallel::growFresh(row_values, keys.size());
    const bool skew = h.symmetry == Symmetry::kSkew;
    inRanges(keys.size(), 1, [&](std::size_t from, std::size_t to, unsigned) {
      for (std::size_t e = from; e < to; ++e) {
        const double v = values[keys[e] & 0xFFFFFFFF];
        row_values[e] = (keys[e] >> 32 & 1) != 0 && skew ? -v : v;
      }
    });
    keepStorage<kValuesSlot>(values);
    std::vector<std::uint32_t> row_columns;
    row_columns.reserve(keys.size());
    parallel::growFresh(row_columns, keys.size());
    inRanges(keys.size(), 1, [&](std::size_t from, std::size_t to, unsigned) {
      for (std::size_t e = from; e < to; ++e)
        row_columns[e] = static_cast<std::uint32_t>(keys[e] >> 33);
    });
    keepStorage<kKeysSlot>(keys);
    auto built = SparseMatrix::fromCompressedRows(h.rows, std::move(offsets),
                                                  std::move(row_columns), std::move(row_values));
    read.value = std::move(*built);
  } catch (const std::bad_alloc&) {
    reader.fail(h.size_line, 1,
                "a " + std::to_string(h.rows) + " x " + std::to_string(h.rows) + " matrix of " +
                    std::to_string(h.entries) + " entries needs more memory than there is");
    return refuse();
  }
  return read;
}

MatrixMarketRead<std::vector<double>> readMatrixMarketVector(std::istream& in,
                                                             std::string_view name,
                                                             std::int64_t order) {
  MatrixMarketRead<std::vector<double>> read;
  Reader reader(in, name);
  Header h;
  auto refuse = [&] {
    read.error = std::move(reader.error());
    return std::move(read);
  };
  if (!reader.readHeader(h)) return refuse();
  if (h.rows != order || h.columns != 1) {
    reader.fail(h.size_line, 1,
                "the right-hand side is " + std::to_string(h.rows) + " x " +
                    std::to_string(h.columns) + ": the system needs " + std::to_string(order) +
                    " x 1");
    return refuse();
  }
  try {
    std::vector<double> b;
    b.reserve(static_cast<std::size_t>(order));
    parallel::growFresh(b, static_cast<std::size_t>(order));
    // The entry that gave each value, + 1 (0: none yet), for an entry given twice.
    std::vector<std::uint32_t> given(h.coordinate ? b.size() : 0, 0);
    std::uint64_t twice = UINT64_MAX, first = 0;
    auto take = [&](std::int64_t i, std::int64_t, double v, std::uint64_t k) {
      const auto at = static_cast<std::size_t>(i);
      b[at] = v;
      if (!h.coordinate) return;
      if (given[at] != 0 && twice == UINT64_MAX) {
        twice = k;
        first = given[at] - 1;
      }
      given[at] = static_cast<std::uint32_t>(k + 1);
    };
    const bool entries_read = h.entries >= matrixMarketTuning.parallel_entries
                                  ? reader.readEntriesInParallel(
                                        h, [](std::uint64_t, unsigned) {},
                                        [&](const auto& piece, std::uint64_t k) {
                                          if (!h.coordinate) {
                                            std::copy(piece.values.begin(), piece.values.end(),
                                                      b.begin() + static_cast<std::ptrdiff_t>(k));
                                            return;
                                          }
                                          for (std::size_t e = 0; e < piece.values.size(); ++e)
                                            take(piece.rows[e], 0, piece.values[e], k + e);
                                        },
                                        !h.coordinate)
                                  : reader.readEntries(h, take);
    if (!entries_read) return refuse();
    if (twice != UINT64_MAX) {
      reader.fail(reader.lineOf(twice, h.size_line), 1,
                  "the entry is given twice: first on line " +
                      std::to_string(reader.lineOf(first, h.size_line)));
      return refuse();
    }
    read.value = std::move(b);
  } catch (const std::bad_alloc&) {
    reader.fail(h.size_line, 1,
                "a right-hand side of " + std::to_string(order) +
                    " values needs more memory than there is");
    return refuse();
  }
  return read;
}

namespace {

// Values [first, last) of x, each in the shortest text that reads back to
// it, one a line.
std::string valueLines(std::span<const double> x, std::size_t first, std::size_t last) {
  std::string text;
  text.resize((last - first) * 25);  // 24 characters at most, and the line end
  char* end = text.data();
  for (std::size_t i = first; i < last; ++i) {
    end = std::to_chars(end, end + 24, x[i]).ptr;
    *end++ = '\n';
  }
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

}  // namespace

bool writeMatrixMarket(std::ostream& out, std::span<const double> x, std::string_view comment) {
  out << "%%MatrixMarket matrix array real general\n% " << comment << '\n' << x.size() << " 1\n";
  // Lines of 2^16 values a part, formatted on the workers, written in order.
  constexpr std::size_t kPartValues = std::size_t{1} << 16;
  for (std::size_t begin = 0; begin < x.size();) {
    const unsigned workers = parallel::parallelThreads();
    const std::size_t count = std::min(x.size() - begin, kPartValues * workers);
    const auto parts = static_cast<unsigned>((count + kPartValues - 1) / kPartValues);
    std::vector<std::string> lines(parts);
    parallel::WorkerPool::shared().run(parts, workers, [&](unsigned k) {
      const std::size_t first = begin + k * kPartValues;
      lines[k] = valueLines(x, first, std::min(first + kPartValues, begin + count));
    });
    for (const std::string& text : lines)
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    begin += count;
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace fullrel3
