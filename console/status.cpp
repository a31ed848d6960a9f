#include "console/status.h"

#include <chrono>
#include <utility>

#include "console/console.h"
#include "numtext/textstream.h"

namespace console {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstShow{500};
constexpr milliseconds kInterval{250};

// Carriage return, then erase to the end of the line.
constexpr char kEraseLine[] = "\r\x1b[K";

// Columns the line may take: one less than the screen's width, so that the
// cursor never reaches the last column and wraps.
std::size_t usableColumns() {
  const std::size_t columns = screenColumns();
  return columns > 1 ? columns - 1 : 1;
}

}  // namespace

StatusLine::StatusLine() {
  if (!outputIsTerminal()) return;
  timer_ = std::thread([this] { tick(); });
}

StatusLine::StatusLine(std::function<std::string()> text) : text_(std::move(text)) {
  if (!outputIsTerminal()) return;
  timer_ = std::thread([this] { tick(); });
}

StatusLine::~StatusLine() {
  stop();
  erase();
}

void StatusLine::stop() {
  if (!timer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  timer_.join();
}

void StatusLine::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  milliseconds wait = kFirstShow;
  while (!wake_.wait_for(lock, wait, [this] { return stop_; })) {
    wait = kInterval;
    if (!text_) {
      due_.store(true, std::memory_order_relaxed);
      continue;
    }
    const std::string line = fitted(text_());
    if (line.size() == sizeof kEraseLine - 1) continue;  // nothing to show yet
    writeToScreenNow(line.data(), line.size());
    shown_ = true;
  }
}

// The erase, then the text cut to the terminal's width so that it never
// wraps (code page 866 has one byte a character, each one column).
std::string StatusLine::fitted(std::string_view text) {
  const std::size_t columns = usableColumns();
  if (text.size() > columns) text = text.substr(0, columns);
  std::string line(kEraseLine);
  line.append(text);
  return line;
}

void StatusLine::show(std::string_view text) {
  due_.store(false, std::memory_order_relaxed);
  if (!timer_.joinable()) return;
  const std::string line = fitted(text);
  numtext::TextOut& out = numtext::standardOutput();
  out.write(line.data(), line.size());
  out.flush();
  shown_ = true;
}

void StatusLine::erase() {
  if (!shown_) return;
  numtext::TextOut& out = numtext::standardOutput();
  out.write(kEraseLine, sizeof kEraseLine - 1);
  out.flush();
  shown_ = false;
}

}  // namespace console
