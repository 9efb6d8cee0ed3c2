// Wildcard matching and directory listings of the posix backend, whole files replaced at
// once, buffered streams, outputs that do not follow links, and what a path names.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix_internal.h"
#include "support/failing_files.h"

using namespace kestrun;

namespace {

// A question mark stands for exactly one character, a star for none or more, and the pattern must
// cover the whole name. For "*ab" on "aab" the star first takes nothing: "a" fits, but "b" meets
// the second "a". The star then takes one "a", and "ab" fits the rest. A dot is an ordinary
// character, so "*.*" does not match a name without one.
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
  // The loop uses EXPECT, so one failing pair does not hide those after it; the message names the
  // pair.
  for (const Case& c : cases)
    EXPECT_EQ(posix::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Gives each test an empty folder of its own, removed afterwards with whatever the test left in
// it.
class ListDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-files-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // Makes an empty file. A failed ASSERT leaves only this helper: the calling test is marked as
  // failed but goes on.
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
  // The pattern is held against the link's own name, the file type against its target: notes.txt
  // is a regular file, so 09010000.GSM is listed although the target's name does not match.
  ASSERT_EQ(symlink((dir + "/notes.txt").c_str(), (dir + "/09010000.GSM").c_str()), 0);

  // The order is by name, not by creation, as 12311159.GSM was made first. The folder, the
  // dangling link and the hidden file are left out.
  std::vector<std::string> expect = {"01010000.gsm", "06151200.GSM", "09010000.GSM", "12311159.GSM"};
  EXPECT_EQ(posix::listDirectory(dir, "*.GSM"), expect);
  // A slash at the end of the folder's name makes no difference.
  EXPECT_EQ(posix::listDirectory(dir + "/", "*.GSM"), expect);
  EXPECT_EQ(posix::listDirectory(dir, "*.WAV"), std::vector<std::string>{"06151200.WAV"});
  // Names with a leading dot appear only when the pattern itself starts with one. The folder's own
  // entries "." and ".." would match too, but they are not regular files.
  EXPECT_EQ(posix::listDirectory(dir, ".*"), std::vector<std::string>{".hidden.GSM"});
  EXPECT_TRUE(posix::listDirectory(dir, "*.MP3").empty());
  // A folder that does not exist gives the same empty list as one without a match, so a caller
  // cannot tell the two apart.
  EXPECT_TRUE(posix::listDirectory(dir + "/missing", "*").empty());
}

TEST_F(ListDirectory, RegularFileTest) {
  touch("a.cfg");
  EXPECT_TRUE(posix::isRegularFile(std::string(dir + "/a.cfg").c_str()));
  EXPECT_FALSE(posix::isRegularFile(std::string(dir).c_str()));
  EXPECT_FALSE(posix::isRegularFile(std::string(dir + "/b.cfg").c_str()));
  // The device exists and can be opened, but it is not a regular file.
  EXPECT_FALSE(posix::isRegularFile(std::string("/dev/null").c_str()));
}

// A file opened as a regular one: a FIFO or a folder swapped in under its name is refused at
// once (the open does not wait for a FIFO's writer), a regular file reads as usual.
TEST(ReadRegular, RefusesWhatIsNoRegularFileWithoutWaiting) {
  char tmpl[] = "/tmp/kestrun-regular-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string fifo = dir + "/phones.lst", folder = dir + "/folder", plain = dir + "/plain";
  // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("123", f);
  std::fclose(f);
  // The reason string is fresh in each round, so a text left by the FIFO cannot pass for the
  // folder's.
  for (const std::string& path : {fifo, folder}) {
    std::string reason;
    EXPECT_EQ(posix::fileOpen(path.c_str(), FileMode::ReadRegular, &reason), kNoFile) << path;
    EXPECT_EQ(reason, "not a regular file");
  }
  std::string reason;
  // A missing file keeps the system's own error text, distinct from the refusal of a wrong file
  // type.
  EXPECT_EQ(posix::fileOpen((dir + "/none").c_str(), FileMode::ReadRegular, &reason), kNoFile);
  EXPECT_EQ(reason, "No such file or directory");
  int file = posix::fileOpen(plain.c_str(), FileMode::ReadRegular, &reason);
  ASSERT_GE(file, 0) << reason;
  // Zero-filled and larger than the contents: after the three bytes read, the fourth is still 0
  // and ends the string for the comparison below.
  char buffer[8] = {};
  EXPECT_EQ(posix::fileRead(file, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "123");
  posix::fileClose(file);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Who owns a file, by name: the user and the group that made it (a device's, for the hint
// on a port closed to this user); nothing for a file that is not there.
TEST(FileOwner, NamesTheUserAndTheGroup) {
  char tmpl[] = "/tmp/kestrun-owner-XXXXXX";
  // mkstemp creates the file as well as its name, owned by the effective user. The descriptor is
  // not needed, since fileOwner works from the path.
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string user, group;
  ASSERT_TRUE(posix::fileOwner(tmpl, &user, &group));
  const passwd* pw = getpwuid(geteuid());
  const struct group* gr = getgrgid(getegid());
  // An id without an entry in the user database, as can happen in a container, is expected as its
  // decimal number. The group below follows the same rule.
  EXPECT_EQ(user, pw ? std::string(pw->pw_name) : std::to_string(geteuid()));
  EXPECT_EQ(group, gr ? std::string(gr->gr_name) : std::to_string(getegid()));
  unlink(tmpl);
  EXPECT_FALSE(posix::fileOwner(tmpl, &user, &group));
}

TEST(ExecutablePath, NamesTheRunningProgram) {
  std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  // This is the file name of the test binary itself, so renaming that program in the build breaks
  // the check.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform");
  EXPECT_TRUE(posix::isRegularFile(std::string(path).c_str()));
}

}  // namespace

// Whole files replaced at once: the lists edited from the web page.
namespace {

// A temporary folder for plain TEST bodies, tied to scope: the destructor removes it even when a
// failed ASSERT leaves the test early.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/kestrun-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Counts the regular files in the folder. Two listings are needed because a star at the start of
  // a pattern does not bring up names with a leading dot, and a leftover temporary file could have
  // one. Subfolders are not counted.
  int entries() const {
    int n = 0;
    for (const std::string& name : listDirectory(path, "*")) n += name.empty() ? 0 : 1;
    for (const std::string& name : listDirectory(path, ".*")) n += name.empty() ? 0 : 1;
    return n;
  }
};

// Reads at most 1 MiB. Success and reason are both dropped, so the caller's comparison of the
// contents is the only check.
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
  // The replacement is a new file renamed into place, which would come with a mode of its own; the
  // 0600 set here must be carried over to it.
  chmod(list.c_str(), 0600);
  ASSERT_TRUE(replaceFile(list, "7654321?\r\n", &reason)) << reason;
  EXPECT_EQ(slurp(list), "7654321?\r\n");
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.entries(), 1);  // no temporary file left

  std::string link = f.path + "/link.lst";
  // The target is relative, so it is resolved from the link's folder and not from the working
  // directory.
  ASSERT_EQ(symlink("black.lst", link.c_str()), 0);
  ASSERT_TRUE(replaceFile(link, "11111111\r\n", &reason)) << reason;
  struct stat lst;
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  // Renaming onto the link's name would put a regular file in the link's place and leave black.lst
  // as it was. Both are checked: the link is still a link, and the new text is in its target.
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(slurp(list), "11111111\r\n");
}

TEST(ReplaceFile, FailureLeavesTheFileAndNoTemporary) {
  Folder f;
  std::string reason;
  // With no folder to hold it, the temporary file cannot be created, so this fails at the first
  // step.
  EXPECT_FALSE(replaceFile(f.path + "/no/such/dir/x.lst", "x", &reason));
  EXPECT_NE(reason.find("temporary"), std::string::npos) << reason;
  // A folder in the way of the rename.
  std::string dir = f.path + "/taken";
  mkdir(dir.c_str(), 0755);
  // Here the temporary file can be made, and the failure comes only at the rename, because a file
  // cannot be renamed over a folder. This is the path on which a temporary file has to be cleaned
  // up.
  EXPECT_FALSE(replaceFile(dir, "x", &reason));
  EXPECT_NE(reason.find("cannot replace"), std::string::npos) << reason;
  EXPECT_EQ(f.entries(), 0);  // listDirectory shows regular files only: no temporary left
}

TEST(ReadWholeFile, RefusesWhatIsTooLargeOrNotAFile) {
  Folder f;
  std::string path = f.path + "/big";
  std::string reason, bytes;
  ASSERT_TRUE(replaceFile(path, std::string(2000, 'x'), &reason));
  // The limit is inclusive: 2000 bytes pass a limit of 2000 and fail one of 1999.
  EXPECT_TRUE(readWholeFile(path, 2000, &bytes, &reason));
  EXPECT_EQ(bytes.size(), 2000u);
  EXPECT_FALSE(readWholeFile(path, 1999, &bytes, &reason));
  EXPECT_FALSE(readWholeFile(f.path, 1 << 20, &bytes, &reason));
  EXPECT_FALSE(readWholeFile(f.path + "/none", 1 << 20, &bytes, &reason));
  EXPECT_FALSE(fileInfo(f.path).regular);
  EXPECT_EQ(fileInfo(path).size, 2000u);
}

}  // namespace

// Buffered streams over the file services, opened outputs that never follow a planted link,
// and what a path names.
namespace {

// Test data in which a misplaced block shows up. Since 31 is odd, i * 31 alone would repeat every
// 256 bytes; i / 251 shifts that cycle. Byte 0 is 0, while byte 256 is 7936 + 1, which is 1 in its
// low eight bits.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 251);
  return s;
}

// A stream over a file opened here, with a buffer of the given size (0: none).
struct OpenStream {
  int file;
  std::vector<uint8_t> buffer;
  FileStream s;
  // The vector is one byte longer than asked for, so it is never empty. A capacity of 0 is passed
  // on as a null buffer, which means an unbuffered stream.
  OpenStream(const std::string& path, FileMode mode, size_t capacity)
      : file(fileOpen(path.c_str(), mode)), buffer(capacity + 1) {
    EXPECT_GE(file, 0) << path;
    startStream(&s, file, capacity ? buffer.data() : nullptr, capacity);
  }
  ~OpenStream() { fileClose(file); }
};

TEST(FileStream, ReadsSkipsAndTellsAcrossTheBufferEdges) {
  Folder f;
  const std::string path = f.path + "/data", bytes = pattern(10000);
  std::string reason;
  ASSERT_TRUE(replaceFile(path, bytes, &reason));
  // Pieces of every size against buffers smaller, larger and of no size at all.
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{4096}}) {
    for (size_t piece : {size_t{1}, size_t{33}, size_t{64}, size_t{5000}}) {
      SCOPED_TRACE(std::to_string(capacity) + " / " + std::to_string(piece));
      OpenStream open(path, FileMode::Read, capacity);
      FileStream& s = open.s;
      std::string got;
      std::vector<char> chunk(piece);
      size_t n;
      while ((n = streamRead(&s, chunk.data(), piece)) > 0) {
        got.append(chunk.data(), n);
        // The position must count the bytes handed to the caller, not those already fetched into
        // the buffer.
        ASSERT_EQ(streamTell(&s), got.size());
        // Happens once for each pair of sizes. With pieces of 5000 it falls at 10000, the end of
        // the data: the skip then goes 100 bytes past the end and still succeeds. Without the seek
        // back, the later bytes would be missing from the comparison.
        if (got.size() == 2 * piece) {  // a skip in the middle, and back by a seek
          ASSERT_TRUE(streamSkip(&s, 100));
          EXPECT_EQ(streamTell(&s), got.size() + 100);
          ASSERT_TRUE(streamSeek(&s, got.size()));
        }
      }
      EXPECT_EQ(got, bytes);
      EXPECT_EQ(streamRead(&s, chunk.data(), piece), 0u) << "the end stays the end";
    }
  }
}

TEST(FileStream, APipeIsSkippedByReadingAndCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = pattern(3000);
  // Nobody reads while this writes, so the data must fit into the pipe's own buffer or the call
  // would block.
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The write end must be closed before reading: otherwise the skip beyond the data would wait for
  // more bytes instead of meeting the end.
  close(fds[1]);
  uint8_t buffer[64];
  FileStream s;
  startStream(&s, fds[0], buffer, sizeof buffer);
  EXPECT_FALSE(streamSeekable(&s));
  // The refused seek must leave the stream usable: the skip and the read that follow start from
  // the first byte.
  EXPECT_FALSE(streamSeek(&s, 10));
  EXPECT_EQ(s.reason, std::strerror(ESPIPE));
  ASSERT_TRUE(streamSkip(&s, 1000));
  char c;
  ASSERT_EQ(streamRead(&s, &c, 1), 1u);
  EXPECT_EQ(c, bytes[1000]);
  // 1000 bytes were skipped and one was read, so 1999 of the 3000 remain, fewer than the 5000
  // asked for.
  EXPECT_FALSE(streamSkip(&s, 5000)) << "the pipe ends first";
  close(fds[0]);
}

TEST(FileStream, WritesReachTheFileAndOverwritesKeepThePlace) {
  Folder f;
  const std::string path = f.path + "/out", bytes = pattern(9000);
  for (size_t capacity : {size_t{0}, size_t{5}, size_t{4096}}) {
    for (size_t piece : {size_t{1}, size_t{33}, size_t{7000}}) {
      SCOPED_TRACE(std::to_string(capacity) + " / " + std::to_string(piece));
      {
        OpenStream open(path, FileMode::Replace, capacity);
        FileStream& s = open.s;
        for (size_t at = 0; at < bytes.size(); at += piece) {
          // The last piece may be short: 9000 bytes in pieces of 33 end with one of 24, in pieces
          // of 7000 with one of 2000.
          size_t n = std::min(piece, bytes.size() - at);
          ASSERT_TRUE(streamWrite(&s, bytes.data() + at, n));
          ASSERT_EQ(streamTell(&s), at + n);
        }
        // Fills in bytes 4 to 7 after the rest has been written, as a size field in a header
        // needs. The place for writing must stay at 9000, so that "end" lands behind the data and
        // not at byte 8.
        ASSERT_TRUE(streamOverwrite(&s, 4, "SIZE", 4));
        ASSERT_TRUE(streamWrite(&s, "end", 3));
        ASSERT_TRUE(streamFlush(&s));
      }
      std::string want = bytes + "end";
      want.replace(4, 4, "SIZE");
      EXPECT_EQ(slurp(path), want);
    }
  }
}

TEST(FileStream, AFailedWriteKeepsWhatTheFileTookAndRefusesTheRest) {
  Folder f;
  const std::string path = f.path + "/full.out", bytes = pattern(1000);
  // Static, because the global platform points to it while the test runs.
  static PlatformBackend table;
  table = failing::wrap(quietBackend());
  failing::rules().name = "full.out";
  // Data comes in pieces of 30 through a buffer of 100, so the file takes one flush whole and only
  // part of the next. The stream has then accepted more bytes than the file holds.
  failing::rules().room = 150;  // the disk fills up inside the second flush
  platform = &table;
  int file = fileOpen(path.c_str(), FileMode::Replace);
  ASSERT_GE(file, 0);
  uint8_t buffer[100];
  FileStream s;
  startStream(&s, file, buffer, sizeof buffer);
  bool written = true;
  size_t handed = 0;
  while (written && handed < bytes.size()) {
    written = streamWrite(&s, bytes.data() + handed, 30);
    handed += 30;
  }
  EXPECT_FALSE(written);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.reason, std::strerror(ENOSPC));
  EXPECT_EQ(streamTell(&s), 150u) << "the end of what the file holds";
  EXPECT_FALSE(streamWrite(&s, "x", 1)) << "nothing more once it failed";
  EXPECT_FALSE(streamFlush(&s));
  // Bytes 0 to 3 already exist in the file, so replacing them takes no new room. A header can thus
  // still be corrected after the disk has filled up.
  EXPECT_TRUE(streamOverwrite(&s, 0, "HEAD", 4)) << "what needs no room still goes in";
  EXPECT_EQ(s.reason, std::strerror(ENOSPC)) << "the first reason is kept";
  fileClose(file);
  // From here on the global no longer points to the failing table, and the file is read back
  // without it.
  platform = nullptr;
  // Four bytes of the header and 146 of the data make up the 150 that found room.
  EXPECT_EQ(slurp(path), "HEAD" + bytes.substr(4, 146));
}

TEST(OutputFile, NeverThroughALinkToAFileOrFolder) {
  Folder f;
  std::string reason;
  ASSERT_TRUE(replaceFile(f.path + "/precious", "keep", &reason));
  ASSERT_EQ(symlink("precious", (f.path + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink(".", (f.path + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (f.path + "/to-device").c_str()), 0);
  // ELOOP is what open reports when it is told not to follow a link and the last part of the path
  // is one.
  EXPECT_EQ(fileOpen((f.path + "/to-file").c_str(), FileMode::Output, &reason), kNoFile);
  EXPECT_EQ(reason, std::strerror(ELOOP));
  EXPECT_EQ(fileOpen((f.path + "/to-folder").c_str(), FileMode::Output, &reason), kNoFile);
  // The refusal must come before anything is emptied: the target still has its contents.
  EXPECT_EQ(slurp(f.path + "/precious"), "keep");
  // A link to a device is let through, since writing to a device replaces no stored file.
  int device = fileOpen((f.path + "/to-device").c_str(), FileMode::Output, &reason);
  EXPECT_GE(device, 0) << reason;
  fileClose(device);
  int plain = fileOpen((f.path + "/new").c_str(), FileMode::Output, &reason);
  ASSERT_GE(plain, 0) << reason;
  EXPECT_TRUE(fileWrite(plain, "abc", 3));
  fileClose(plain);
  EXPECT_EQ(slurp(f.path + "/new"), "abc");
}

TEST(PathKind, WhatAPathNamesWithAndWithoutItsLinks) {
  Folder f;
  std::string reason;
  ASSERT_TRUE(replaceFile(f.path + "/file", "x", &reason));
  ASSERT_EQ(symlink("file", (f.path + "/link").c_str()), 0);
  // A hard link is a second name for the same file, not a link to be followed; sameFile must see
  // through both kinds.
  ASSERT_EQ(link((f.path + "/file").c_str(), (f.path + "/hard").c_str()), 0);
  EXPECT_EQ(pathKind(f.path + "/file"), PathKind::Regular);
  EXPECT_EQ(pathKind(f.path + "/link"), PathKind::Regular);
  // With false as the second argument the last link is not followed, so the link itself is
  // reported instead of its target.
  EXPECT_EQ(pathKind(f.path + "/link", false), PathKind::Link);
  EXPECT_EQ(pathKind(f.path), PathKind::Directory);
  EXPECT_EQ(pathKind("/dev/null"), PathKind::Other);
  EXPECT_EQ(pathKind(f.path + "/none"), PathKind::Missing);
  EXPECT_TRUE(sameFile(f.path + "/file", f.path + "/link"));
  EXPECT_TRUE(sameFile(f.path + "/file", f.path + "/hard"));
  EXPECT_FALSE(sameFile(f.path + "/file", f.path));
  // Two equal paths are still not the same file when nothing exists there.
  EXPECT_FALSE(sameFile(f.path + "/none", f.path + "/none"));
}

}  // namespace
