/*
 * Links the program's own text readers and file replacement to the Matrix Market library. A stream
 * buffer lends each block of a TextIn to a std::istream, so the parser reads the bytes where they
 * lie. A is read first because b is checked against its order. The solution goes the other way:
 * formatted whole in memory, written to the replacement opened earlier, and put in place last.
 */
#include "app/sparse.h"

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <utility>

#include "files/files.h"
#include "matrixmarket/matrixmarket.h"

namespace {

constexpr std::string_view kBanner = "%%matrixmarket";

// A std::istream's view of the bytes a TextIn reads, block by block.
class TextInBuffer final : public std::streambuf {
 public:
  explicit TextInBuffer(numtext::TextIn& in) : in_(in) {}

 protected:
  int_type underflow() override {
    // A null eback() means no block has been lent yet. Until the next block is asked for, in_
    // still stands where the current one began, however much of it the stream has read.
    if (eback() != nullptr) in_.advanceTo(in_.bufferEnd());  // the get area's bytes are taken
    if (in_.peek() < 0) return traits_type::eof();
    char* begin = const_cast<char*>(in_.bufferBegin());
    setg(begin, begin, const_cast<char*>(in_.bufferEnd()));
    // to_int_type keeps a byte such as 0xFF apart from eof; a plain signed char would turn it into
    // -1.
    return traits_type::to_int_type(*begin);
  }

 private:
  numtext::TextIn& in_;
};

}  // namespace

bool startsMatrixMarket(numtext::TextIn& in) {
  if (in.peek() < 0) return false;
  std::string_view text(in.bufferBegin(),
                        static_cast<std::size_t>(in.bufferEnd() - in.bufferBegin()));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The buffered bytes of a pipe may hold only the start of the banner.
  const std::size_t n = std::min(text.size(), kBanner.size());
  // Nothing buffered after the byte-order mark gives no evidence, so the answer is no.
  if (n == 0) return false;
  // Only the buffered part is compared: with "%%Mat" in the buffer, n is 5 and the answer is true.
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != kBanner[i]) return false;
  }
  return true;
}

SparseSystem readSparseSystem(numtext::TextIn& in, const std::string& name,
                              const std::string& rhs_path, const std::string& rhs_name) {
  SparseSystem s;
  {
    TextInBuffer buffer(in);
    std::istream stream(&buffer);
    auto a = fullrel3::readMatrixMarket(stream, name);
    if (!a) {
      s.message = a.error.text();
      s.line = a.error.line;
      s.column = a.error.column;
      s.text = a.error.message;
      return s;
    }
    s.a = std::move(*a.value);
  }
  numtext::TextFileIn rhs;
  // Set before the open, so that a failure to open is charged to b as well.
  s.in_rhs = true;
  if (rhs_path == "-")
    rhs.openStandardInput();
  else if (!rhs.open(rhs_path)) {
    s.text = files::lastErrorText();
    s.message = rhs_name + ": " + s.text;
    // Dropping A here and below leaves `a` filled only when both files were read.
    s.a.reset();
    return s;
  }
  TextInBuffer buffer(rhs);
  std::istream stream(&buffer);
  auto b = fullrel3::readMatrixMarketVector(stream, rhs_name, s.a->order());
  if (!b) {
    s.message = b.error.text();
    s.line = b.error.line;
    s.column = b.error.column;
    s.text = b.error.message;
    s.a.reset();
    return s;
  }
  s.b = std::move(*b.value);
  return s;
}

#ifndef FULLREL3_VERSION
#error "FULLREL3_VERSION is set by the build from the project version"
#endif

std::string solutionComment(fullrel3::SolveStatus status, std::int32_t steps) {
  return std::string("fullrel3 ") + FULLREL3_VERSION + ", " +
         std::string(fullrel3::to_string(status)) + ", " + std::to_string(steps) + " steps";
}

SolutionFile::~SolutionFile() {
  if (open_) files::abandonReplacement(replacement_);
}

bool SolutionFile::open(const std::string& path, bool to_output, std::string& reason) {
  open_ = to_output ? files::beginStandardOutput(replacement_)
                    : files::beginReplacement(path, replacement_);
  if (!open_) reason = files::lastErrorText();
  return open_;
}

bool SolutionFile::isOpen() const { return open_; }

bool SolutionFile::write(const double* x, std::size_t n, const std::string& comment,
                         std::string& reason) {
  std::ostringstream out;
  fullrel3::writeMatrixMarket(out, {x, n}, comment);
  const std::string text = std::move(out).str();
  // From here write() itself abandons or finishes the replacement, so the destructor must not
  // abandon it again.
  open_ = false;
  if ((replacement_.inPlace && !files::reserve(replacement_.file, text.size())) ||
      !files::writeAll(replacement_.file, text.data(), text.size())) {
    reason = files::lastErrorText();
    files::abandonReplacement(replacement_);
    return false;
  }
  if (!files::finishReplacement(replacement_)) {
    reason = files::lastErrorText();
    return false;
  }
  return true;
}
