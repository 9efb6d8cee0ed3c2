// Wildcard matching and directory listings of the posix backend.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix_internal.h"

namespace {

TEST(Wildcard, MatchesLikeTheDosDirectorySearch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.GSM", "01021530.GSM", true},
      {"*.GSM", "01021530.gsm", true},     // letters without case
      {"*.gsm", "01021530.GSM", true},
      {"*.GSM", "01021530.WAV", false},
      {"*.GSM", "01021530.GSM.bak", false},
      {"*.GSM", ".GSM", true},
      {"*", "anything", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"0102????.WAV", "01021530.WAV", true},
      {"0102????.WAV", "0102153.WAV", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*ab", "aab", true},                 // the star must give back what it took
      {"*a*a*", "banana", true},
      {"*.*", "README", false},
      {"KESTRUN.CFG", "kestrun.cfg", true},
      {"k*n.cfg", "KESTRUN.CFG", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posix::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

class ListDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  void touch(const std::string& name) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::string dir;
};

TEST_F(ListDirectory, RegularFilesMatchingSortedByName) {
  for (const char* name : {"12311159.GSM", "01010000.gsm", "06151200.GSM", "06151200.WAV", ".hidden.GSM",
                           "notes.txt"})
    touch(name);
  ASSERT_EQ(mkdir((dir + "/07010000.GSM").c_str(), 0755), 0);  // a directory that matches
  ASSERT_EQ(symlink("/nonexistent", (dir + "/08010000.GSM").c_str()), 0);  // dangling link
  ASSERT_EQ(symlink((dir + "/notes.txt").c_str(), (dir + "/09010000.GSM").c_str()), 0);

  std::vector<std::string> expect = {"01010000.gsm", "06151200.GSM", "09010000.GSM", "12311159.GSM"};
  EXPECT_EQ(listDirectory(dir, "*.GSM"), expect);
  EXPECT_EQ(listDirectory(dir + "/", "*.GSM"), expect);
  EXPECT_EQ(listDirectory(dir, "*.WAV"), std::vector<std::string>{"06151200.WAV"});
  EXPECT_EQ(listDirectory(dir, ".*"), std::vector<std::string>{".hidden.GSM"});
  EXPECT_TRUE(listDirectory(dir, "*.MP3").empty());
  EXPECT_TRUE(listDirectory(dir + "/missing", "*").empty());
}

TEST_F(ListDirectory, RegularFileTest) {
  touch("a.cfg");
  EXPECT_TRUE(isRegularFile(dir + "/a.cfg"));
  EXPECT_FALSE(isRegularFile(dir));
  EXPECT_FALSE(isRegularFile(dir + "/b.cfg"));
  EXPECT_FALSE(isRegularFile("/dev/null"));
}

TEST(ExecutablePath, NamesTheRunningProgram) {
  std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform");
  EXPECT_TRUE(isRegularFile(path));
}

}  // namespace

// Whole files replaced at once: the lists edited from the web page.
namespace {

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/kestrun-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  int entries() const {
    int n = 0;
    for (const std::string& name : listDirectory(path, "*")) n += name.empty() ? 0 : 1;
    for (const std::string& name : listDirectory(path, ".*")) n += name.empty() ? 0 : 1;
    return n;
  }
};

std::string slurp(const std::string& path) {
  std::string bytes, reason;
  readWholeFile(path, 1 << 20, &bytes, &reason);
  return bytes;
}

TEST(ReplaceFile, NewContentsAtOnceKeepingModeAndLink) {
  Folder f;
  std::string list = f.path + "/black.lst";
  std::string reason;
  ASSERT_TRUE(replaceFile(list, "1234567?\r\n", &reason)) << reason;  // a new file
  EXPECT_EQ(slurp(list), "1234567?\r\n");
  chmod(list.c_str(), 0600);
  ASSERT_TRUE(replaceFile(list, "7654321?\r\n", &reason)) << reason;
  EXPECT_EQ(slurp(list), "7654321?\r\n");
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.entries(), 1);  // no temporary file left

  std::string link = f.path + "/link.lst";
  ASSERT_EQ(symlink("black.lst", link.c_str()), 0);
  ASSERT_TRUE(replaceFile(link, "11111111\r\n", &reason)) << reason;
  struct stat lst;
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(slurp(list), "11111111\r\n");
}

TEST(ReplaceFile, FailureLeavesTheFileAndNoTemporary) {
  Folder f;
  std::string reason;
  EXPECT_FALSE(replaceFile(f.path + "/no/such/dir/x.lst", "x", &reason));
  EXPECT_NE(reason.find("temporary"), std::string::npos) << reason;
  // A folder in the way of the rename.
  std::string dir = f.path + "/taken";
  mkdir(dir.c_str(), 0755);
  EXPECT_FALSE(replaceFile(dir, "x", &reason));
  EXPECT_NE(reason.find("cannot replace"), std::string::npos) << reason;
  EXPECT_EQ(f.entries(), 0);  // listDirectory shows regular files only: no temporary left
}

TEST(ReadWholeFile, RefusesWhatIsTooLargeOrNotAFile) {
  Folder f;
  std::string path = f.path + "/big";
  std::string reason, bytes;
  ASSERT_TRUE(replaceFile(path, std::string(2000, 'x'), &reason));
  EXPECT_TRUE(readWholeFile(path, 2000, &bytes, &reason));
  EXPECT_EQ(bytes.size(), 2000u);
  EXPECT_FALSE(readWholeFile(path, 1999, &bytes, &reason));
  EXPECT_FALSE(readWholeFile(f.path, 1 << 20, &bytes, &reason));
  EXPECT_FALSE(readWholeFile(f.path + "/none", 1 << 20, &bytes, &reason));
  EXPECT_FALSE(fileInfo(f.path).regular);
  EXPECT_EQ(fileInfo(path).size, 2000u);
}

}  // namespace
