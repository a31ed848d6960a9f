// The Windows file layer: names in any script, files that may not be
// written, pipes, and what an interrupted report leaves.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "numtext/textstream.h"
#include "tests/support/pipe_parts.h"
#include "tests/support/text_fixture.h"

namespace numtext {
namespace {

namespace fs = std::filesystem;

class WinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path() / "files_win_test_";
    for (int k = 0; dir_.empty(); ++k) {
      const fs::path candidate = base.string() + std::to_string(k);
      if (fs::create_directory(candidate)) dir_ = candidate;
    }
  }
  void TearDown() override {
    for (const auto& e : fs::directory_iterator(dir_))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_);
  }
  // The UTF-8 path the file layer takes, and the same file for the checks.
  std::string path(const std::u8string& name) {
    const std::u8string whole = (dir_ / name).u8string();
    return std::string(whole.begin(), whole.end());
  }
  fs::path file(const std::u8string& name) { return dir_ / name; }
  static std::string readRaw(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void writeRaw(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<fs::path> names() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename());
    return found;
  }
  fs::path dir_;
};

// A Cyrillic name reaches the system as Unicode, whatever its code page.
TEST_F(WinFiles, NamesInAnyScript) {
  const std::u8string name = u8"данные Ж.txt";
  {
    TextFileReplacement out(path(name));
    ASSERT_TRUE(out.is_open());
    out << 3 << endl;
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(readRaw(file(name)), "3\r\n");
  EXPECT_EQ(names(), std::vector<fs::path>{fs::path(name)});
  TextFileIn in(path(name));
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(rest(in), "3\r\n");                    // carriage returns are kept
  TextFileIn broken(std::string("\xff\xfe.txt"));  // not UTF-8: opens nothing
  EXPECT_FALSE(broken.is_open());
}

// A read-only file, or one another program holds without sharing, is not
// replaced: the stream does not open and the file keeps its contents.
TEST_F(WinFiles, FilesThatMayNotBeWrittenKeepTheirContents) {
  writeRaw(file(u8"ro.txt"), "old");
  ASSERT_TRUE(SetFileAttributesW(file(u8"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  TextFileReplacement read_only(path(u8"ro.txt"));
  EXPECT_FALSE(read_only.is_open());
  EXPECT_TRUE(read_only.fail());

  writeRaw(file(u8"held.txt"), "old");
  HANDLE held = CreateFileW(file(u8"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  TextFileReplacement busy(path(u8"held.txt"));
  EXPECT_FALSE(busy.is_open());
  CloseHandle(held);

  // Shared for reading and writing but not for deletion: it can be
  // written, not replaced, and is refused at once, with no new file left.
  writeRaw(file(u8"shared.txt"), "old");
  HANDLE shared = CreateFileW(file(u8"shared.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  TextFileReplacement refused(path(u8"shared.txt"));
  EXPECT_FALSE(refused.is_open());
  EXPECT_TRUE(refused.fail());
  EXPECT_EQ(names().size(), 3u);
  CloseHandle(shared);

  EXPECT_EQ(readRaw(file(u8"ro.txt")), "old");
  EXPECT_EQ(readRaw(file(u8"held.txt")), "old");
  EXPECT_EQ(readRaw(file(u8"shared.txt")), "old");
  EXPECT_EQ(names().size(), 3u);
}

// Ctrl+C in the middle of a report removes the new file; the old report
// stays whole under its name.
TEST_F(WinFiles, InterruptedReportLeavesTheOldOne) {
  writeRaw(file(u8"result.txt"), "old report\r\n");
  TextFileReplacement out(path(u8"result.txt"));
  ASSERT_TRUE(out.is_open());
  out << "new, never finished" << endl;
  EXPECT_EQ(names().size(), 2u);
  files::removeUnfinishedFiles();
  out.abandon();
  EXPECT_EQ(names(), std::vector<fs::path>{"result.txt"});
  EXPECT_EQ(readRaw(file(u8"result.txt")), "old report\r\n");
}

// Pipes: a reader sees the end when the writer has gone, a writer fails
// when the reader has; parts written together arrive whole and in order.
TEST(WinPipes, EndsAndFailuresAndParts) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  ASSERT_TRUE(files::writeAll(HandleToLong(write_end), "ab", 2));
  CloseHandle(write_end);
  char buf[8];
  EXPECT_EQ(files::read(HandleToLong(read_end), buf, sizeof buf), 2);
  EXPECT_EQ(files::read(HandleToLong(read_end), buf, sizeof buf), 0);
  CloseHandle(read_end);

  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  CloseHandle(read_end);
  EXPECT_FALSE(files::writeAll(HandleToLong(write_end), "x", 1));
  CloseHandle(write_end);

  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < 100; ++k) texts.push_back(std::string(k * 997 % 70000, 'a' + k % 26));
  bool written = false;
  EXPECT_EQ(
      pipe_parts::sendTogether(HandleToLong(read_end), HandleToLong(write_end), texts, written),
      pipe_parts::joined(texts));
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace numtext
