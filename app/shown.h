// How a message shows text that came from outside: an argument, a path, an
// item of the data file. Nothing of it may act on the terminal, and none of
// it is echoed at any length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters of an argument (a path included) that a message shows at most.
inline constexpr std::size_t kMostShownArgument = 256;
// Characters of an item of the data file that a message shows at most.
inline constexpr std::size_t kMostShownItem = 40;

// An argument or a path: control characters (C0, DEL, C1) and bytes that
// begin no UTF-8 character as \xHH, other characters as they are; cut after
// kMostShownArgument characters, "..." marking the cut.
std::string shownArgument(std::string_view text);

// An item of the data, whose encoding is unknown: every byte outside
// printable ASCII as \xHH; cut after kMostShownItem bytes, "..." marking
// the cut.
std::string shownItem(std::string_view item);
