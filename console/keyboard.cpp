#include "console/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/keydecode.h"
#include "console/terminal.h"

namespace console {

namespace {

constexpr int kEsc = 27;

// How long a lone Esc waits for the rest of an escape sequence. Terminals
// send a sequence in one write, so a short wait suffices; a person does not
// notice it.
constexpr int kEscapeWaitMs = 50;

constexpr std::size_t kReadChunk = 4096;

}  // namespace

Keyboard::Keyboard(int fd, bool terminal, bool utf8)
    : fd_(fd), terminal_(terminal), utf8_(utf8), lines_(*this) {}

bool Keyboard::fill(int timeoutMs) {
  if (ended_) return false;
  if (timeoutMs >= 0) {
    pollfd ready{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&ready, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // POLLHUP and POLLERR fall through: the read below says what they mean.
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  std::size_t used = buffer_.size();
  buffer_.resize(used + kReadChunk);
  ssize_t got;
  do got = ::read(fd_, buffer_.data() + used, kReadChunk);
  while (got < 0 && errno == EINTR);
  buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got <= 0) {
    // Ctrl+D on a line of a terminal ends that read; a terminal that went
    // away, or any other input, has ended.
    if (!(got == 0 && terminal_ && !hungUp())) ended_ = true;
    return false;
  }
  return true;
}

bool Keyboard::hungUp() const {
  pollfd state{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&state, 1, 0);
  while (r < 0 && errno == EINTR);
  return r < 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int Keyboard::getKey() {
  // The rest of a line a failed read left is not keys.
  lines_.finishDropping();
  if (pendingCode_ >= 0) {
    int code = pendingCode_;
    pendingCode_ = -1;
    return code;
  }
  if (!terminal_) {
    if (available() == 0 && !fill(-1)) return kEsc;
    int code = data()[0];
    consume(1);
    return code;
  }
  std::optional<RawMode> raw;  // entered only when the device is read
  bool moreMayFollow = true;
  for (;;) {
    if (available() == 0) {
      if (ended_) return kEsc;
      if (!raw) raw.emplace();
      if (!fill(-1)) return kEsc;
    }
    DecodeResult key = decodeKey(data(), available(), moreMayFollow && !ended_, utf8_);
    if (key.kind == DecodeResult::kNeedMore) {
      if (!raw) raw.emplace();
      moreMayFollow = fill(kEscapeWaitMs);
      continue;
    }
    consume(key.consumed);
    moreMayFollow = true;
    if (key.kind == DecodeResult::kDropped) continue;
    if (key.count == 2) pendingCode_ = key.codes[1];
    return key.codes[0];
  }
}

bool Keyboard::takeLinePart(std::string& part, bool& endsLine) {
  while (available() == 0)
    if (!fill(-1)) return false;
  const char* begin = reinterpret_cast<const char*>(data());
  std::size_t n = available();
  const void* lf = std::memchr(begin, '\n', n);
  if (lf != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
  endsLine = lf != nullptr;
  part.assign(begin, n);
  consume(n);
  return true;
}

long Keyboard::LineSource::read(char* buf, long cap) {
  finishDropping();
  std::string part;
  for (;;) {
    if (handed_ < text_.size()) {
      const std::size_t n = std::min(text_.size() - handed_, static_cast<std::size_t>(cap));
      std::memcpy(buf, text_.data() + handed_, n);
      handed_ += n;
      return static_cast<long>(n);
    }
    text_.clear();
    handed_ = 0;
    bool endsLine = false;
    const bool got = keyboard_.takeLinePart(part, endsLine);
    lineOpen_ = got && !endsLine && !keyboard_.terminal_;
    if (keyboard_.utf8_) {
      decoder_.convert(part.data(), got ? part.size() : 0, text_, !got);
    } else if (got) {
      text_ = part;
    }
    if (!got && text_.empty()) return 0;
  }
}

void Keyboard::LineSource::dropRestOfLine() {
  if (lineOpen_ || handed_ < text_.size()) dropping_ = true;
}

void Keyboard::LineSource::finishDropping() {
  std::string part;
  while (dropping_) {
    const char* rest = text_.data() + handed_;
    const void* lf = std::memchr(rest, '\n', text_.size() - handed_);
    if (lf != nullptr) {
      handed_ = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
      dropping_ = false;
      return;
    }
    text_.clear();
    handed_ = 0;
    bool endsLine = false;
    if (!lineOpen_ || !keyboard_.takeLinePart(part, endsLine)) {
      dropping_ = false;
      lineOpen_ = false;
      return;
    }
    // The bytes are dropped unconverted: a character cut off by the line's
    // end goes with them.
    lineOpen_ = !endsLine && !keyboard_.terminal_;
    if (endsLine) {
      decoder_ = Utf8ToCp866('\0');
      dropping_ = false;
    }
  }
}

}  // namespace console
