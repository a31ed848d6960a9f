#include "console/status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "console/console.h"
#include "numtext/textstream.h"

namespace console {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstShow{500};
constexpr milliseconds kInterval{250};

// Carriage return, then erase to the end of the line.
constexpr char kEraseLine[] = "\r\x1b[K";

// Columns the line may take: one less than the terminal's width, so that
// the cursor never reaches the last column and wraps.
std::size_t usableColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

}  // namespace

StatusLine::StatusLine() {
  if (!outputIsTerminal()) return;
  timer_ = std::thread([this] { tick(); });
}

StatusLine::~StatusLine() {
  erase();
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
    due_.store(true, std::memory_order_relaxed);
    wait = kInterval;
  }
}

void StatusLine::show(std::string_view text) {
  due_.store(false, std::memory_order_relaxed);
  if (!timer_.joinable()) return;
  // Code page 866 has one byte a character; every one takes a column.
  const std::size_t columns = usableColumns();
  if (text.size() > columns) text = text.substr(0, columns);
  numtext::TextOut& out = numtext::standardOutput();
  out.write(kEraseLine, sizeof kEraseLine - 1);
  out.write(text.data(), text.size());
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
