// aondecode on the files it is given: a capture from a real modem (frames without the
// GSM signature nibble) and a WAV capture as other programs rewrite it (a LIST chunk
// before the data) decode as the capture Kestrun wrote; what is not a regular file is
// refused without being read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/processes.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

// aondecode's output and status; a tool that hangs is ended and fails the test.
std::string aondecode(const std::string& args) {
  return procs::shellOutput("timeout 20 '" + simrun::binaryDir() + "/aondecode' " + args + " 2>&1; echo rc=$?");
}

// The capture of one identified call (the simulated line is deterministic, so the
// reception is one known to decode).
std::string captureOf(const char* form, std::string* dir) {
  simrun::Run run;
  run.scenario = "end 30\nkey 25 ESC\ncall 2\n  number 1234567 1\n  hangup 12\n";
  run.config = std::string("Mode 1\nRings 1\nRequestMethod 1\nSoundFileFormat ") + form + "\n";
  run.args = {"capture.bin"};
  simrun::Result r = simrun::run(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  *dir = r.dir;
  return r.file("capture.bin");
}

const std::string kNumber = "number: 123-45-67\ncategory: 1\n";

TEST(AonDecodeFiles, ACaptureFromARealModemDecodesAsKestrunsOwn) {
  std::string dir;
  const std::string gsm = captureOf("GSM", &dir);
  ASSERT_GE(gsm.size(), 70u * 33);
  std::string modem = gsm;
  for (size_t f = 0; f < modem.size(); f += 33) modem[f] = static_cast<char>(modem[f] & 0x0F);
  simrun::writeFile(dir + "/modem.gsm", modem);
  const std::string own = aondecode("'" + dir + "/capture.bin'");
  ASSERT_NE(own.find(kNumber), std::string::npos) << own;
  ASSERT_NE(own.find("rc=0"), std::string::npos) << own;
  EXPECT_EQ(aondecode("'" + dir + "/modem.gsm'"), own);
  std::filesystem::remove_all(dir);
}

TEST(AonDecodeFiles, AWavCaptureWithAListChunkDecodesTheSame) {
  std::string dir;
  const std::string wav = captureOf("WAV", &dir);
  ASSERT_EQ(wav.substr(36, 4), "data");
  // An editor's LIST chunk of odd size (with its pad byte) before the data.
  const std::string list = std::string("LIST\x0F\0\0\0INFOISFT\x03\0\0\0ab\0", 23) + '\0';
  simrun::writeFile(dir + "/edited.wav", wav.substr(0, 36) + list + wav.substr(36));
  const std::string own = aondecode("'" + dir + "/capture.bin'");
  ASSERT_NE(own.find(kNumber), std::string::npos) << own;
  EXPECT_EQ(aondecode("'" + dir + "/edited.wav'"), own);
  std::filesystem::remove_all(dir);
}

TEST(AonDecodeFiles, WhatIsNotARegularFileIsRefused) {
  // /dev/zero would be read for ever, a directory read as no frames, a FIFO without a
  // writer would block the open.
  char tmpl[] = "/tmp/aondecode-files-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string fifo = dir + "/capture.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), dir, fifo}) {
    std::string out = aondecode("'" + path + "'");
    EXPECT_EQ(out, "aondecode: " + path + ": not a regular file\nrc=2\n") << path;
  }
  // The others of several files are still decoded; the status tells of the refused one.
  std::string out = aondecode("/dev/zero '" + dir + "/missing.gsm'");
  EXPECT_NE(out.find("aondecode: /dev/zero: not a regular file\n"), std::string::npos) << out;
  EXPECT_NE(out.find("missing.gsm: cannot open: No such file or directory\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
