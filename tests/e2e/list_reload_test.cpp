// The phone list and the black list changed while Kestrun runs, in real time on linesim's
// pseudo-terminal: the next call meets the new entries, a list gone or bad keeps the old
// ones and is reported once, an unchanged list is not read again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/hand_line.h"

using namespace kestrun;

namespace {

using procs::countOf;

TEST(ListReload, TheNextCallMeetsTheChangedListsAndABadOneKeepsTheOld) {
  char tmpl[] = "/tmp/kestrun-reload-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  handline::HandLine line;
  ASSERT_TRUE(line.startLine(dir));
  simrun::writeFile(dir + "/KESTRUN.CFG", simrun::dosText(line.configLines() +
                                                          "PhoneListFile phones.lst\nBlackListFile black.lst\n"));
  simrun::writeFile(dir + "/phones.lst", simrun::dosText("765-43-21/?   Бухгалтерия\n"));
  simrun::writeFile(dir + "/black.lst", simrun::dosText("555-55-55/?\n"));
  ASSERT_TRUE(line.startKestrun()) << simrun::readFile(dir + "/stdout.txt");

  // The lists as they were at start-up.
  ASSERT_TRUE(line.call("7654321", 2, 2)) << line.log();
  std::string log = line.log();
  EXPECT_EQ(countOf(log, "# Звонит Бухгалтерия\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "черном"), 0) << log;
  EXPECT_EQ(countOf(log, "перечитан"), 0) << log;

  // Both edited while Kestrun waits (the black list by another program's atomic rename).
  simrun::writeFile(dir + "/phones.lst", simrun::dosText("765-43-21/?   Бухгалтерия, 2 этаж\n"));
  simrun::writeFile(dir + "/black.new", simrun::dosText("555-55-55/?\n765-43-21/?\n"));
  std::filesystem::rename(dir + "/black.new", dir + "/black.lst");
  ASSERT_TRUE(line.call("7654321", 2, 3)) << line.log();
  log = line.log();
  EXPECT_EQ(countOf(log, "* Телефонный список phones.lst перечитан\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "* \"Черный\" список black.lst перечитан\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "# Звонит Бухгалтерия, 2 этаж\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "# Номер содержится в \"черном\" списке\r\n"), 1) << log;
  // Read before the call was answered, not during it.
  EXPECT_LT(log.find("black.lst перечитан"), log.find("Звонит Бухгалтерия, 2 этаж")) << log;

  // The phone list gone, the black list with a bad line: both keep their entries, said once.
  std::filesystem::remove(dir + "/phones.lst");
  simrun::writeFile(dir + "/black.lst", simrun::dosText("555-55-55/?\n765-43-21/? и ещё\n"));
  ASSERT_TRUE(line.call("7654321", 2, 4)) << line.log();
  ASSERT_TRUE(line.call("7654321", 2, 5)) << line.log();
  log = line.log();
  EXPECT_EQ(countOf(log, "! Телефонный список phones.lst не перечитан, действуют прежние записи\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "! Ошибка в строке 2 \"черного\" списка\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "! \"Черный\" список black.lst не перечитан, действуют прежние записи\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "# Звонит Бухгалтерия, 2 этаж\r\n"), 3) << log;
  EXPECT_EQ(countOf(log, "# Номер содержится в \"черном\" списке\r\n"), 3) << log;
  EXPECT_EQ(countOf(log, "перечитан\r\n"), 2) << log;

  // Back again: read, and the caller is no longer refused.
  simrun::writeFile(dir + "/phones.lst", simrun::dosText("765-43-21/?   Касса\n"));
  simrun::writeFile(dir + "/black.lst", simrun::dosText("555-55-55/?\n"));
  ASSERT_TRUE(line.call("7654321", 2, 6)) << line.log();
  log = line.log();
  EXPECT_EQ(countOf(log, "# Звонит Касса\r\n"), 1) << log;
  EXPECT_EQ(countOf(log, "# Номер содержится в \"черном\" списке\r\n"), 3) << log;
  EXPECT_EQ(countOf(log, "* \"Черный\" список black.lst перечитан\r\n"), 2) << log;

  EXPECT_EQ(line.stop(), 0) << simrun::readFile(dir + "/stdout.txt");
  std::filesystem::remove_all(dir);
}

}  // namespace
