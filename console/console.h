// The text console: the only code that touches the terminal.
//
// Text is code page 866 inside the program. Under a UTF-8 locale the console
// streams convert to and from UTF-8; in any other locale bytes pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace numtext {
class ByteSink;
}

namespace console {

// Reads the locale, puts the console's own source and sink under
// numtext::standardInput() and numtext::standardOutput() and arranges that
// the terminal's modes are restored on every way out. Call once, first.
void start();

// The batch mode's start: puts the console's sink under
// numtext::standardOutput() and makes the signals that end the program
// remove a report not yet in place. The terminal's modes and the standard
// input are left alone. Call once, first, instead of start().
void startBatch();

// Sinks of code page 866 text for standard output and standard error,
// converted as the console's output is (after start() or startBatch()).
numtext::ByteSink& outputSink();
numtext::ByteSink& errorSink();

// Writes a message to standard error as it is: text in the encoding of
// file names (the locale's bytes; UTF-8 on Windows), such as a file name
// given on the command line.
void writeError(std::string_view text);

// Ends the program as a closed pipe ends a Unix tool: by SIGPIPE, unless the
// program was started with that signal ignored. Returns where it does not
// end the program (that case, or a system without the signal).
void endAsClosedPipe();

// Whether standard output was closed when startBatch() ran: what the run
// writes there fails, and a file sent there would be lost.
bool outputStartedClosed();

// Whether standard output was a terminal when start() ran; false before.
bool outputIsTerminal();

// Columns of the screen; 80 when the terminal does not say.
std::size_t screenColumns();

// Bytes the program's own stack may grow to; 0 when there is no limit or
// the system does not say.
std::size_t stackLimit();

// Clears the whole screen and puts the cursor at the top-left corner.
void clrscr();

// Writes `text` to the screen as a passing line that is no part of what the
// screen holds (a status line): redrawScreen() leaves it out.
void writePassing(const char* text, std::size_t n);

// Counts the changes of the window's size (SIGWINCH) and the resumes after
// a stop, each of which may have moved or reflowed what the screen shows.
unsigned screenChanges();

// Clears the screen and writes again what was written since the last
// clrscr() (its last part, when that was long), passing lines left out.
void redrawScreen();

// Next key code, 0..255, without echo and without Enter. A key without a
// character code comes as two codes: 0, then its PC scan code. When standard
// input is not a terminal each byte is one code. At the end of input every
// call returns 27 (Esc).
int getch();

// Whether the console input has ended for good. On a terminal Ctrl+D ends
// one read only, and the input goes on.
bool inputEnded();

// A file name typed on the console (code page 866) in the form the file
// system expects under the user's locale.
std::string toLocaleName(const std::string& cp866Name);

}  // namespace console
