// Text streams of the program: the core streams of text.h, the parts a
// reader may read side by side, and the two kinds of text file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "files/files.h"
#include "numtext/text.h"

namespace numtext {

// Runs task(0) ... task(parts - 1), each once, perhaps on several threads
// side by side; returns when all have run. Given by a caller with threads
// to spare: this room starts none.
class PartRunner {
 public:
  virtual void run(unsigned parts, const std::function<void(unsigned)>& task) = 0;

 protected:
  ~PartRunner() = default;
};

// A data file opened for reading in text mode: a byte 1A (Ctrl+Z) ends the
// text. Carriage returns are kept as the whitespace they are (a lone one
// separates items; CR LF ends a line as LF does).
class TextFileIn final : public TextIn {
 public:
  TextFileIn() : TextIn(&source_) {}
  explicit TextFileIn(const std::string& path) : TextFileIn() { open(path); }
  ~TextFileIn() override { close(); }
  // A UTF-8 byte-order mark (EF BB BF) at the very start of the file is
  // skipped: editors on Windows write one, and it can never begin a number.
  bool open(const std::string& path);
  // The process's standard input as such a file; it stays open at close().
  void openStandardInput();
  bool is_open() const { return source_.file != files::kNoFile; }
  void close();
  // The bytes of the file when it is a regular one (so its text has at most
  // as many); -1 when that is not known (a pipe, a terminal).
  std::int64_t fileBytes() const { return is_open() ? files::size(source_.file) : -1; }

  // How far a long read has come: the bytes taken from the file so far, and
  // a function called after every read from the file (none: nullptr).
  std::uint64_t bytesRead() const { return source_.taken; }
  void afterEachRead(std::function<void()> f) { source_.afterRead = std::move(f); }
  // Where the next byte read lies in the text (the bytes after the text
  // mode's rules and the mark), from 0.
  std::uint64_t textPosition() const {
    return source_.delivered - static_cast<std::uint64_t>(bufferEnd() - bufferBegin());
  }

 private:
  struct TextModeSource final : ByteSource {
    long read(char* buf, long cap) override;
    bool readsAhead() const override { return regular; }
    long readInParts(char* buf, long cap, PartRunner& runner) override;
    long keepText(char* buf, long n, const char* ctrl_z);
    long readStart(char* buf, long cap);
    files::Handle file = files::kNoFile;
    bool owned = true;     // closed at close()
    bool regular = false;  // a regular file
    bool ended = false;    // Ctrl+Z seen
    bool started = false;  // the first bytes (and a mark) have been read
    std::uint64_t taken = 0;
    std::uint64_t delivered = 0;  // bytes handed to the reader
    std::function<void()> afterRead;
  };
  TextModeSource source_;
};

// Stores each newline on a file as carriage return and line feed.
class TextModeFileSink final : public ByteSink {
 public:
  bool write(const char* p, std::size_t n) override;
  const char* lineEnd() const override { return "\r\n"; }
  bool writeAsciiLines(const char* p, std::size_t n) override;
  bool writeAsciiParts(const files::Bytes* parts, std::size_t count) override;
  files::Handle file = files::kNoFile;

 private:
  bool writeUnbuffered(const char* p, std::size_t n);
  static constexpr std::size_t kConvertedSize = 1 << 16;
  std::unique_ptr<char[]> converted_;  // made at the first write
};

// A file opened for writing in text mode (created if missing): each newline
// is stored as carriage return and line feed. An existing regular file is
// written over and cut at its new end when closed.
class TextFileOut final : public TextOut {
 public:
  TextFileOut() : TextOut(&sink_) {}
  explicit TextFileOut(const std::string& path) : TextFileOut() { open(path); }
  ~TextFileOut() override { close(); }
  bool open(const std::string& path);
  bool is_open() const { return sink_.file != files::kNoFile; }
  // Flushes and closes; returns false when a write or the close failed.
  bool close();

 private:
  TextModeFileSink sink_;
  bool regular_ = false;  // a regular file, cut to its new length at close
};

// A file written in text mode that takes the place of the file of its name
// only once it is complete (files::Replacement): until close() succeeds the
// name keeps the old file whole, and a stream given up or destroyed without
// close() leaves it so. A FIFO or a device is written directly.
class TextFileReplacement final : public TextOut {
 public:
  TextFileReplacement() : TextOut(&sink_) {}
  explicit TextFileReplacement(const std::string& path) : TextFileReplacement() { open(path); }
  ~TextFileReplacement() override { abandon(); }
  // False when the file cannot be written (see files::beginReplacement).
  bool open(const std::string& path);
  // The standard output in place of a file (files::beginStandardOutput).
  bool openStandardOutput();
  bool is_open() const { return sink_.file != files::kNoFile; }
  // Whether the old file is written over where it is (files::Replacement):
  // the new text's size is then to be reserved before it is written.
  bool inPlace() const { return replacement_.inPlace; }
  // Whether the target itself is written (a FIFO, a device, a standard
  // stream), with no new file beside it.
  bool direct() const { return replacement_.direct; }
  // Reserves `bytes` for the new text where it is written in place; false,
  // with the old file as it was, when the device refuses them. The file is
  // first taken for this writer alone (files::lockForWriting), so that of
  // two writers at once the later waits and its whole text wins.
  bool reserve(std::uint64_t bytes);
  // The new text will be at least `bytes` long: a new file beside the old
  // one gets its storage ahead (files::preallocate) and is cut at its end
  // when closed. Nothing where the file is written directly or in place.
  void expect(std::uint64_t bytes);
  // Flushes, closes and puts the new file in place. False, with the old
  // file as it was, when a write, the close or the replacement failed.
  bool close();
  // After a failed close(): the name held what may not be replaced.
  bool refused() const { return replacement_.refused; }
  // Drops the new text; the old file stays as it was.
  void abandon();

 private:
  TextModeFileSink sink_;
  files::Replacement replacement_;
  bool preallocated_ = false;
};

}  // namespace numtext
