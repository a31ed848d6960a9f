// The console on a POSIX terminal, or on whatever standard input and output
// are when they are not one (pipes and files: the program is scriptable).
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstring>

#include "console/console.h"
#include "console/keyboard_posix.h"
#include "console/terminal_posix.h"
#include "encoding/charset.h"
#include "numtext/textstream.h"

namespace console {

namespace {

// Console output: code page 866 inside, UTF-8 on a UTF-8 console.
class ConsoleSink final : public numtext::ByteSink {
 public:
  ConsoleSink(int fd, bool utf8) : device_(fd), utf8_(utf8) {}

  bool write(const char* p, std::size_t n) override {
    if (!utf8_) return device_.write(p, n);
    // A long ASCII run (a matrix, say) reads the same in UTF-8 and goes out
    // as it is; mixed text is converted a chunk at a time.
    constexpr std::size_t kDirect = 1 << 12;
    constexpr std::size_t kChunk = 1 << 16;
    while (n > 0) {
      std::size_t take = encoding::asciiPrefix(p, n);
      if (take == n || take >= kDirect) {
        if (!device_.write(p, take)) return false;
      } else {
        take = std::min(kChunk, n);
        text_.clear();
        encoding::appendCp866AsUtf8(p, take, text_);
        if (!device_.write(text_.data(), text_.size())) return false;
      }
      p += take;
      n -= take;
    }
    return true;
  }

  // ASCII reads the same in code page 866 and in UTF-8.
  bool writeAsciiLines(const char* p, std::size_t n) override { return device_.write(p, n); }

 private:
  numtext::FdSink device_;
  bool utf8_;
  std::string text_;
};

bool g_started = false;
bool g_utf8 = false;
bool g_outputTerminal = false;
Keyboard* g_keyboard = nullptr;

// A closed standard descriptor would be taken by the next file opened, and
// console text would land in result.txt; /dev/null holds its place instead.
void occupyClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool localeIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

}  // namespace

void start() {
  if (g_started) return;
  g_started = true;
  occupyClosedStandardDescriptors();
  g_utf8 = localeIsUtf8();
  g_outputTerminal = isatty(STDOUT_FILENO) == 1;
  bool terminal = takeTerminal(STDIN_FILENO);
  catchEndingSignals();
  survivePipeLoss();
  // A file size limit must not kill the program halfway through the report:
  // the write then fails like one to a full disk, and that is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  // Never destroyed: the standard streams use them up to their own end.
  g_keyboard = new Keyboard(STDIN_FILENO, terminal, g_utf8);
  auto* sink = new ConsoleSink(STDOUT_FILENO, g_utf8);
  numtext::standardOutput().setSink(sink);
  numtext::standardInput().setSource(&g_keyboard->lineSource());
}

bool outputIsTerminal() { return g_outputTerminal; }

std::size_t screenColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void clrscr() {
  numtext::TextOut& out = numtext::standardOutput();
  static constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
  out.write(kHomeAndClear, sizeof kHomeAndClear - 1);
  out.flush();
}

int getch() {
  start();
  numtext::standardOutput().flush();  // what was written is seen before a key is awaited
  return g_keyboard->getKey();
}

bool inputEnded() { return g_keyboard == nullptr || g_keyboard->ended(); }

std::string toLocaleName(const std::string& cp866Name) {
  if (!g_utf8) return cp866Name;
  std::string name;
  encoding::appendCp866AsUtf8(cp866Name.data(), cp866Name.size(), name);
  return name;
}

}  // namespace console
