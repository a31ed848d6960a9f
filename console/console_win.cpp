// The console on Windows: a console window through the console API, or
// whatever standard input and output are when they are not one (pipes and
// files: the program is scriptable as on other systems).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/keyboard_win.h"
#include "encoding/charset.h"
#include "files/files.h"
#include "numtext/textstream.h"

namespace console {

namespace {

// Console output: code page 866 inside, UTF-16 to the console window, so
// the text reads right whatever code page the console is set to.
class WindowSink final : public numtext::ByteSink {
 public:
  explicit WindowSink(HANDLE output) : output_(output) {}

  bool write(const char* p, std::size_t n) override {
    constexpr std::size_t kChunk = 1 << 13;  // older consoles refuse long writes
    while (n > 0) {
      const std::size_t take = std::min(n, kChunk);
      text_.clear();
      encoding::appendCp866AsUtf16(p, take, text_);
      const wchar_t* units = reinterpret_cast<const wchar_t*>(text_.data());
      DWORD left = static_cast<DWORD>(text_.size());
      while (left > 0) {
        DWORD put = 0;
        if (!WriteConsoleW(output_, units, left, &put, nullptr) || put == 0) return false;
        units += put;
        left -= put;
      }
      p += take;
      n -= take;
    }
    return true;
  }

 private:
  HANDLE output_;
  std::u16string text_;
};

bool g_started = false;
WinKeyboard* g_keyboard = nullptr;
// Never destroyed: the standard streams use them up to their own end.
numtext::ByteSink* g_outputSink = nullptr;
numtext::ByteSink* g_errorSink = nullptr;

// The console modes found at start, put back on every way out.
HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_output = INVALID_HANDLE_VALUE;
DWORD g_inputMode = 0;
DWORD g_outputMode = 0;
bool g_inputConsole = false;
bool g_outputConsole = false;
bool g_terminalSequences = false;  // the console window clears on VT sequences

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

void restoreModes() {
  if (g_inputConsole) SetConsoleMode(g_input, g_inputMode);
  if (g_outputConsole) SetConsoleMode(g_output, g_outputMode);
}

// Ctrl+C, Ctrl+Break, a closed window: a report not yet in place is
// removed and the modes go back, then the system's own handler ends the
// process.
BOOL WINAPI onControl(DWORD) {
  files::removeUnfinishedFiles();
  restoreModes();
  return FALSE;
}

void takeConsole() {
  g_input = GetStdHandle(STD_INPUT_HANDLE);
  g_output = GetStdHandle(STD_OUTPUT_HANDLE);
  g_inputConsole = GetConsoleMode(g_input, &g_inputMode) != FALSE;
  g_outputConsole = GetConsoleMode(g_output, &g_outputMode) != FALSE;
  if (g_inputConsole) {
    // Lines edited and echoed, Ctrl+C a signal, keys as key events rather
    // than escape sequences.
    DWORD mode = g_inputMode | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    SetConsoleMode(g_input, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_INPUT});
  }
  if (g_outputConsole) {
    const DWORD mode = g_outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    g_terminalSequences =
        SetConsoleMode(g_output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
    if (!g_terminalSequences) SetConsoleMode(g_output, mode);
  }
  if (g_inputConsole || g_outputConsole) {
    std::atexit(restoreModes);
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

// Blanks the whole screen buffer in its current colours and puts the cursor
// at the top-left corner, for consoles that take no VT sequences.
void clearThroughApi() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_output, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD origin{0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterW(g_output, L' ', cells, origin, &done);
  FillConsoleOutputAttribute(g_output, info.wAttributes, cells, origin, &done);
  SetConsoleCursorPosition(g_output, origin);
}

// Output to a pipe or a file: the code page 866 bytes, each newline stored
// as CR LF, as on a text file.
numtext::ByteSink* textModeSink(files::Handle fd) {
  auto* sink = new numtext::TextModeFileSink;
  sink->file = fd;
  return sink;
}

// UTF-16 to a console window, code page 866 with CR LF to anything else.
numtext::ByteSink* sinkFor(HANDLE handle, files::Handle fd) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return new WindowSink(handle);
  return textModeSink(fd);
}

}  // namespace

void start() {
  if (g_started) return;
  g_started = true;
  takeConsole();
  // Never destroyed: the standard streams use them up to their own end.
  g_keyboard = new WinKeyboard(g_input, g_inputConsole);
  g_outputSink =
      g_outputConsole ? static_cast<numtext::ByteSink*>(new WindowSink(g_output)) : textModeSink(1);
  g_errorSink = sinkFor(GetStdHandle(STD_ERROR_HANDLE), 2);
  numtext::standardOutput().setSink(g_outputSink);
  numtext::standardInput().setSource(&g_keyboard->lineSource());
}

// The console's modes stay as they are: only Ctrl+C and its kin get the
// handler that removes a report not yet in place.
void startBatch() {
  if (g_started) return;
  g_started = true;
  SetConsoleCtrlHandler(onControl, TRUE);
  g_outputSink = sinkFor(GetStdHandle(STD_OUTPUT_HANDLE), 1);
  g_errorSink = sinkFor(GetStdHandle(STD_ERROR_HANDLE), 2);
  numtext::standardOutput().setSink(g_outputSink);
}

numtext::ByteSink& outputSink() { return *g_outputSink; }
numtext::ByteSink& errorSink() { return *g_errorSink; }

// UTF-8 text: as UTF-16 to a console window, as it is to anything else.
void writeError(std::string_view text) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) {
    numtext::FdSink(2).write(text.data(), text.size());
    return;
  }
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  DWORD put = 0;
  WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr);
}

// No signal ends a Windows program whose pipe closed.
void endAsClosedPipe() {}

// A status line needs the console to take VT sequences.
// A missing standard handle is not reopened here: writes to it fail on
// their own.
bool outputStartedClosed() { return false; }

bool outputIsTerminal() { return g_outputConsole && g_terminalSequences; }

std::size_t screenColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (g_outputConsole && GetConsoleScreenBufferInfo(g_output, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<std::size_t>(columns);
  }
  return 80;
}

// The stack's size is fixed when the program is linked, and the reserve
// the front end touches fits it.
std::size_t stackLimit() { return 0; }

// A console window neither reflows nor loses its text on a stop: passing
// lines go out as any text, and nothing needs drawing again.
void writePassing(const char* text, std::size_t n) {
  numtext::TextOut& out = numtext::standardOutput();
  out.write(text, n);
  out.flush();
}

unsigned screenChanges() { return 0; }

void redrawScreen() {}

void clrscr() {
  numtext::TextOut& out = numtext::standardOutput();
  if (g_outputConsole && !g_terminalSequences) {
    out.flush();
    clearThroughApi();
    return;
  }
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

// The Windows file layer takes UTF-8 names and hands them to the system as
// UTF-16.
std::string toLocaleName(const std::string& cp866Name) {
  std::string name;
  encoding::appendCp866AsUtf8(cp866Name.data(), cp866Name.size(), name);
  return name;
}

}  // namespace console
