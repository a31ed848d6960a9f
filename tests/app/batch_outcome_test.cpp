/*
 * Checks two helpers of the batch mode: the status and message that an escaped exception turns
 * into, and the quoting of text as a JSON string. endedBy throws a copy of its argument and maps
 * it inside the handler, so that a plain int can be tried like a standard exception.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "app/batch.h"

namespace {

// What an exception escaping a batch run ends it with.
template <class E>
Escaped endedBy(const E& thrown) {
  try {
    throw thrown;
  } catch (...) {
    // The call takes no argument, so it has to be made while the exception is still being handled.
    return escapedException();
  }
}

TEST(BatchOutcomeTest, AnEscapedExceptionNeverEndsWithStatusZero) {
  const Escaped memory = endedBy(std::bad_alloc());
  EXPECT_EQ(memory.status, kNoSolution);
  EXPECT_EQ(memory.message, "out of memory");
  const Escaped fault = endedBy(std::runtime_error("vector::_M_range_check"));
  EXPECT_EQ(fault.status, kInternalError);
  EXPECT_EQ(fault.message, "internal error: vector::_M_range_check");
  const Escaped odd = endedBy(42);
  EXPECT_EQ(odd.status, kInternalError);
  EXPECT_EQ(odd.message, "internal error: an exception of an unknown type");
}

TEST(BatchOutcomeTest, JsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"sys.txt", "\"sys.txt\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\x1b\x7f", "\"line\\u000aend\\u001b\\u007f\""},
      {"\xD1\x84.txt", "\"\xD1\x84.txt\""},        // UTF-8 as it is
      {"\x90\xD1.txt", "\"\\ufffd\\ufffd.txt\""},  // code page 866, a cut character
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(jsonString(text), json) << text;
}

}  // namespace
