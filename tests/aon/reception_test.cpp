// The request and the reception against a scripted modem on a virtual clock: the three
// request methods, the frame-boundary rule at the end of the reception time and its bound,
// shielded codes, both frame forms, the end of the voice data with and without UseDTR,
// the log copy and the capture file in both forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon_support.h"
#include "support/temp_log.h"
#include "core/text.h"
#include "voice/soundfile.h"

using namespace kestrun;

namespace {

using aontest::FakeLine;

constexpr double kReceiveMs = 26.2 / 18.2 * 1000.0;  // 1439.56 ms

std::vector<std::vector<uint8_t>> replyFrames(const std::string& number, char category,
                                              int frames) {
  std::string signals;
  while (signals.size() * 2 < static_cast<size_t>(frames) + 2)
    signals += aontest::packetSignals(number, category);
  auto audio = aontest::signalAudio(signals, 40, 5000);
  auto all = aontest::encodeFrames(audio);
  all.resize(frames);
  return all;
}

// The modem side: AT#VRX starts a stream of frames 50 a second; a lone CR during the stream
// stops it (frames already on the way still come) and ends it with DLE ETX.
struct Modem {
  FakeLine& line;
  std::vector<std::vector<uint8_t>> frames;
  bool bare = false;
  bool closesVoice = true;    // answers the CR with DLE ETX
  std::vector<uint8_t> rest;  // sent after the CR, before DLE ETX (the modem's buffered rest)
  uint64_t byteUs = 87;       // 115200 bit/s
  std::string current;
  bool streaming = false;
  std::vector<std::string> commands;  // lines the host sent, with their times in ms
  std::vector<uint64_t> commandTimes;

  explicit Modem(FakeLine& l) : line(l) {
    line.onWrite = [this](uint8_t b) { take(b); };
  }
  void take(uint8_t b) {
    if (b != '\r') {
      current += static_cast<char>(b);
      return;
    }
    if (current.empty() && streaming) {
      streaming = false;
      // What is queued more than 30 ms ahead never leaves the modem.
      while (!line.incoming.empty() && line.incoming.back().first > line.now + 30000)
        line.incoming.pop_back();
      if (!rest.empty()) line.schedule(line.now + 5000, rest, byteUs);
      if (closesVoice) line.schedule(line.now + 30000, {0x10, 0x03, 'V', 'C', 'O', 'N', '\r', '\n'});
    } else if (!current.empty()) {
      // Voice frames of the request tone may precede the text of a command.
      size_t at = current.rfind("AT");
      std::string command = at == std::string::npos ? current : current.substr(at);
      commands.push_back(command);
      commandTimes.push_back(line.now / 1000);
      if (command == "AT#VRX") start();
    }
    current.clear();
  }
  void start() {
    streaming = true;
    uint64_t t = line.now + 15000;
    for (size_t k = 0; k < frames.size(); ++k)
      line.schedule(t + 20000 * k, aontest::modemFrame(frames[k], bare), byteUs);
  }
};

class Reception : public ::testing::Test {
 protected:
  aontest::Fixture fixture;
  FakeLine& fake = fixture.fake;
  void SetUp() override {
    config.Mode = 1;
    config.Sounds = 0;
    config.Answer[1] = "ATQ1A";
    config.Answer[2] = "ATQ1H1=[500,500,1]";
    config.Answer[3] = "ATQ1H1#VTX";
    config.AONRequest = "AT#VTS=[500,500,1]";
    config.StartReception = "AT#VRX";
    std::memset(aontest::parts().tone.frames, 0x10, sizeof aontest::parts().tone.frames);  // every byte shielded
  }
  // Frames scheduled from now; bytes of one frame spread over spreadUs.
  void scheduleFrames(const std::vector<std::vector<uint8_t>>& frames, uint64_t firstUs,
                      uint64_t spreadUs, bool bare = false) {
    for (size_t k = 0; k < frames.size(); ++k) {
      auto bytes = aontest::modemFrame(frames[k], bare);
      fake.schedule(fake.now + firstUs + 20000 * k, bytes, spreadUs / bytes.size());
    }
  }
};

std::string tail(const std::string& s, size_t n) { return s.size() < n ? s : s.substr(s.size() - n); }

// The symbols of one reception with the fixture's codec.
SymbolString receive(const aontest::Fixture& f) {
  ToneDetector d;
  receiveAonAudio(testprogram::link(), f.codec, &d);
  return d.heard;
}

// The identification with the fixture's codec: whether the call goes on, and the identity.
struct Identified {
  bool goOn;
  std::string id;
};
Identified identify(const aontest::Fixture& f) {
  CallerId c = identifyCaller(testprogram::link(), &aontest::parts(), f.codec);
  char id[kCallerIdSize];
  callerIdentity(c.number, id, sizeof id);
  return {c.end == CallerIdEnd::GoOn, id};
}

TEST_F(Reception, FrameCollectedAcrossTheEndOfTheTimeIsFinished) {
  // Frames every 20 ms, each taking 15 ms on the line. Frame 71 starts 1435 ms after the
  // start and is only complete at 1450 ms, past the 1439.6 ms of the reception: it is read.
  auto frames = replyFrames("1234567", '1', 80);
  scheduleFrames(frames, 15000, 15000);
  uint64_t t0 = fake.now;
  EXPECT_EQ(receive(fixture).count, 2 * 72);
  double endedMs = (fake.now - t0) / 1000.0;
  EXPECT_GT(endedMs, kReceiveMs);
  EXPECT_LT(endedMs, 1451.0);
}

TEST_F(Reception, NoFrameIsStartedAfterTheTime) {
  auto frames = replyFrames("1234567", '1', 80);
  scheduleFrames(frames, 1000, 5000);  // frame 71 at 1421..1426 ms, frame 72 at 1441 ms
  EXPECT_EQ(receive(fixture).count, 2 * 72);
}

TEST_F(Reception, ModemStoppingInTheMiddleOfAFrameIsNotWaitedForLong) {
  auto frames = replyFrames("1234567", '1', 72);
  scheduleFrames(frames, 15000, 15000);
  // The last frame is cut after 20 of its bytes.
  fake.incoming.resize(fake.incoming.size() - (aontest::modemFrame(frames.back()).size() - 20));
  uint64_t t0 = fake.now;
  EXPECT_EQ(receive(fixture).count, 2 * 71);
  double endedMs = (fake.now - t0) / 1000.0;
  EXPECT_GE(endedMs, kReceiveMs + kFrameOverrunMs - 1);
  EXPECT_LE(endedMs, kReceiveMs + kFrameOverrunMs + 51);
}

TEST_F(Reception, EventCodesInsideAFrameChangeNothing) {
  auto frames = replyFrames("1234567", '1', 30);
  scheduleFrames(frames, 1000, 5000);
  SymbolString first = receive(fixture);
  std::string plain(first.text, first.count);

  aontest::Fixture again;  // fresh clock, ring and codec
  for (size_t k = 0; k < frames.size(); ++k) {
    auto bytes = aontest::modemFrame(frames[k]);
    bytes.insert(bytes.begin() + 10, {0x10, 'b'});   // busy report in the middle
    bytes.insert(bytes.begin() + 20, {0x10, 's'});
    again.fake.schedule(1000 + 20000 * k, bytes, 100);
  }
  SymbolString second = receive(again);
  EXPECT_EQ(std::string(second.text, second.count), plain);
  EXPECT_EQ(second.count, 60);
}

TEST_F(Reception, BareFramesWhenTheModemSendsThem) {
  config.FullGSMFrame = 0;
  auto frames = replyFrames("1234567", '1', 30);
  scheduleFrames(frames, 1000, 3000, true);
  SymbolString heard = receive(fixture);
  EXPECT_EQ(heard.count, 60);
  EXPECT_NE(std::string(heard.text).find("____"), std::string::npos);
}

struct MethodCase {
  int method;
  std::vector<std::string> commands;  // what the modem sees, in order
  std::vector<int> atMs;              // when, from the first
};

TEST_F(Reception, EachRequestMethodAndItsPauses) {
  const MethodCase cases[] = {
      {1, {"ATQ1A", "AT#VTS=[500,500,1]", "AT#VRX"}, {0, 200, 405}},
      {2, {"ATQ1H1=[500,500,1]", "AT#VRX"}, {0, 205}},
      {3, {"ATQ1H1#VTX", "AT#VRX"}, {0, -1}},
  };
  for (const MethodCase& c : cases) {
    aontest::Fixture f;
    SetUp();
    config.RequestMethod = static_cast<int16_t>(c.method);
    Modem modem(f.fake);
    modem.frames = replyFrames("1234567", '1', 80);
    Identified got = identify(f);
    ASSERT_TRUE(got.goOn) << c.method;
    ASSERT_EQ(modem.commands, c.commands) << c.method;
    for (size_t i = 0; i < c.atMs.size(); ++i)
      if (c.atMs[i] >= 0) {
        EXPECT_EQ(modem.commandTimes[i] - modem.commandTimes[0], static_cast<uint64_t>(c.atMs[i])) << c.method;
      }
    EXPECT_EQ(got.id, "123-45-67:1") << c.method;
  }
}

TEST_F(Reception, RequestToneFramesInGroupsThenDleEtx) {
  config.RequestMethod = 3;
  config.Requests = 2;
  config.RequestLen = 7;
  config.RequestPause = 100;
  for (int f = 0; f < kRequestToneFrameCount; ++f)
    for (int b = 0; b < kGsmFrameBytes; ++b)
      aontest::parts().tone.frames[f][b] = static_cast<uint8_t>(f == 0 && b == 3 ? 0x10 : 0xD0 + f);
  uint64_t t0 = fake.now;
  sendRequestTone(testprogram::link(), aontest::parts().tone);
  // Frames as FE FE ... 00 A5 A5, shielded; then DLE ETX.
  std::vector<uint64_t> frameTimes;
  std::string sent;
  for (size_t i = 0; i < fake.written.size(); ++i) {
    sent += static_cast<char>(fake.written[i].second);
    if (i + 1 < fake.written.size() && fake.written[i].second == 0xFE && fake.written[i + 1].second == 0xFE)
      frameTimes.push_back(fake.written[i].first - t0);
  }
  ASSERT_EQ(frameTimes.size(), 14u);
  EXPECT_EQ(sent.substr(sent.size() - 2), std::string("\x10\x03"));
  // Frame 0 carries its 0x10 doubled: 39 bytes.
  EXPECT_EQ(sent.substr(0, 7), std::string("\xFE\xFE\xD0\xD0\xD0\x10\x10", 7));
  EXPECT_EQ(sent.size(), 14u * 38 + 2 * 1 + 2);
  // Seven frames 20 ms apart, the last one played out, the pause, then seven more.
  for (int k = 1; k < 7; ++k) EXPECT_EQ(frameTimes[k] - frameTimes[k - 1], 20000u);
  EXPECT_EQ(frameTimes[7] - frameTimes[6], 20000u + 100000u);
  EXPECT_EQ(fake.written.back().first - frameTimes[13], 20000u);
  EXPECT_EQ(sent.substr(7 * 38 + 1, 4), std::string("\xFE\xFE\xD0\xD0"));  // frame 0 again
}

TEST_F(Reception, CleanReplyIsShownLoggedAndKept) {
  config.RequestMethod = 1;
  testlog::TempLog log;
  Modem modem(fake);
  modem.frames = replyFrames("1234567", '1', 80);
  Identified got = identify(fixture);
  EXPECT_TRUE(got.goOn);
  EXPECT_EQ(got.id, "123-45-67:1");
  EXPECT_EQ(screenRowText(24), "         Caller: 123-45-67 ID: 1");
  // The CR that stops the reception went out after the reception command.
  EXPECT_EQ(tail(fake.writtenText(), 8), "AT#VRX\r\r");
  EXPECT_EQ(log.raw(), "         Caller: 123-45-67 ID: 1\r\n");
}

TEST_F(Reception, RobustReadingHearsEveryBlockAndShowsTheSameLine) {
  // Both detectors of one reception take the same 72 blocks: two symbols a block, and a
  // window on every 5 ms half but the first.
  scheduleFrames(replyFrames("1234567", '1', 80), 15000, 15000);
  ToneDetector tones;
  static RobustDetector robust;  // about 110 KB
  robust.count = 99;             // what a reception before left: reset here
  receiveAonAudio(testprogram::link(), fixture.codec, &tones, &robust);
  EXPECT_EQ(tones.heard.count, 2 * 72);
  EXPECT_EQ(robust.count, 4 * 72 - 1);
  EXPECT_TRUE(robustDecode(robust).found);

  // The whole identification with AONDecoder 2 ends as with the described reading.
  aontest::Fixture f;
  SetUp();
  config.RequestMethod = 1;
  config.AONDecoder = 2;
  testlog::TempLog log;
  Modem modem(f.fake);
  modem.frames = replyFrames("1234456", '7', 80);
  Identified got = identify(f);
  EXPECT_TRUE(got.goOn);
  EXPECT_EQ(got.id, "123-44-56:7");
  EXPECT_EQ(screenRowText(24), "         Caller: 123-44-56 ID: 7");
  EXPECT_EQ(tail(f.fake.writtenText(), 8), "AT#VRX\r\r");
  EXPECT_EQ(log.raw(), "         Caller: 123-44-56 ID: 7\r\n");
}

TEST_F(Reception, ModemNotClosingItsVoiceDataEndsTheCall) {
  config.RequestMethod = 1;
  Modem modem(fake);
  modem.closesVoice = false;
  modem.frames = replyFrames("1234567", '1', 80);
  uint64_t before = 0;
  fake.onWrite = [&](uint8_t b) {
    modem.take(b);
    if (b == '\r' && modem.commands.size() == 3 && before == 0 && !modem.streaming) before = fake.now;
  };
  Identified got = identify(fixture);
  EXPECT_FALSE(got.goOn);
  EXPECT_EQ(screenRowText(24).substr(9), kestrun::cp866ToUtf8(CP866("! Модем бросил трубку")));
  EXPECT_EQ(got.id, "123-45-67:1");  // the number was still decoded
  // It waited about 2.5 s (45.4 ticks) after the decoding.
  double waitedMs = (fake.now - before) / 1000.0;
  EXPECT_GT(waitedMs, 45.4 / 18.2 * 1000 - 5);
  EXPECT_LT(waitedMs, 45.4 / 18.2 * 1000 + 60);
}

// What the modem still sends after the CR is voice data, read through the reception's
// reader: a byte 0x03 in it (in a frame, or a stray one) is no end. Only DLE ETX is; a modem
// that sends no DLE ETX is taken to have hung up, however many 0x03 it sent.
TEST_F(Reception, EndOfVoiceDataIsDleEtxNotAByte03) {
  for (bool closes : {true, false}) {
    aontest::Fixture f;
    SetUp();
    config.RequestMethod = 1;
    Modem modem(f.fake);
    modem.closesVoice = closes;
    modem.frames = replyFrames("1234567", '1', 80);
    std::vector<uint8_t> frame(33, 0x03);
    frame[0] = 0x03;  // no signature, as from a real Sportster
    modem.rest = aontest::modemFrame(frame);
    modem.rest.insert(modem.rest.end(), {0x03, 0x03});
    Identified got = identify(f);
    EXPECT_EQ(got.goOn, closes) << closes;
    EXPECT_EQ(got.id, "123-45-67:1") << closes;
    std::string shown = screenRowText(24);
    EXPECT_EQ(shown.find("Модем бросил трубку") != std::string::npos, !closes) << shown;
  }
}

TEST_F(Reception, WithUseDtrTheLineIsDroppedInsteadOfACr) {
  config.RequestMethod = 2;
  config.UseDTR = 1;
  fake.keys = {'x', 'y'};
  Modem modem(fake);
  modem.frames = replyFrames("7654321", '2', 200);  // keeps coming: drained for 2 s at most
  Identified got = identify(fixture);
  EXPECT_TRUE(got.goOn);
  EXPECT_EQ(got.id, "765-43-21:2");
  EXPECT_EQ(tail(fake.writtenText(), 7), "AT#VRX\r");  // no CR after it
  EXPECT_TRUE(fake.keys.empty());
  ASSERT_EQ(fake.dtr.size(), 2u);
  EXPECT_FALSE(fake.dtr[0].second);
  EXPECT_TRUE(fake.dtr[1].second);
  EXPECT_EQ(fake.dtr[1].first - fake.dtr[0].first, 200000u + 10000u);  // 200 ms and the click wait
  // The drain takes what is waiting and stops at the first pause of the stream (frames
  // come 20 ms apart), instead of running its full 2 s behind a modem that keeps sending.
  uint64_t receptionStartMs = modem.commandTimes.back();
  double drainedMs = fake.dtr[0].first / 1000.0 - receptionStartMs - kReceiveMs;
  EXPECT_LT(drainedMs, 60.0);
}

TEST_F(Reception, ReplyThatNeverComes) {
  config.RequestMethod = 1;
  Modem modem(fake);  // streams nothing: no frames
  Identified got = identify(fixture);
  EXPECT_TRUE(got.goOn);
  EXPECT_EQ(got.id, "");
  EXPECT_EQ(screenRowText(24), "         Caller: ---------");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Reception, CaptureFileHoldsTheFirstReceptionOnly) {
  for (SoundFormat form : {SoundFormat::Gsm, SoundFormat::Wav}) {
    std::string path = ::testing::TempDir() + "/aon_capture_" + std::to_string(static_cast<int>(form));
    ASSERT_EQ(openCaptureFile(&aontest::parts().capture, path.c_str()), 0);
    std::string first;
    for (int call = 0; call < 2; ++call) {
      aontest::Fixture f;
      SetUp();
      config.RequestMethod = 1;
      config.SoundFileFormat = form;
      Modem modem(f.fake);
      modem.frames = replyFrames("1234567", '1', 80);
      Identified got = identify(f);
      ASSERT_TRUE(got.goOn);
      EXPECT_EQ(got.id, "123-45-67:1");
      std::string file = readAll(path);
      if (call == 1) {
        EXPECT_EQ(file, first) << "the second call is not captured";
        break;
      }
      first = file;
      // Every frame of the 1.44 s, from the first.
      size_t blocks = form == SoundFormat::Gsm ? file.size() / 33 : (file.size() - 44 - 60) / 160;
      ASSERT_GT(blocks, 70u);
      ASSERT_LT(blocks, 74u);
      if (form == SoundFormat::Gsm) {
        ASSERT_EQ(file.size(), blocks * 33);
        for (size_t k = 0; k < blocks; ++k)
          ASSERT_EQ(file.substr(k * 33, 33), std::string(modem.frames[k].begin(), modem.frames[k].end()));
      } else {
        ASSERT_EQ(file.size(), 44 + blocks * 160 + 60);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        uint32_t dataSize, riffSize;
        uint16_t bits;
        std::memcpy(&riffSize, file.data() + 4, 4);
        std::memcpy(&bits, file.data() + 34, 2);
        std::memcpy(&dataSize, file.data() + 40, 4);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(dataSize, blocks * 160);
        EXPECT_EQ(riffSize, blocks * 160 + 96);
        EXPECT_EQ(file.substr(44 + blocks * 160, 18), "Created by Kestrun");
      }
    }
    std::remove(path.c_str());
  }
}

}  // namespace

namespace {

TEST(CaptureFile, OnlyTheFirstNameThatOpensIsTaken) {
  Capture& capture = aontest::parts().capture;
  EXPECT_NE(openCaptureFile(&capture, "/nonexistent-folder/capture.gsm"), 0);  // nothing reported either
  EXPECT_NE(openCaptureFile(&capture, ""), 0);
  std::string first = ::testing::TempDir() + "/aon_first.gsm";
  std::string second = ::testing::TempDir() + "/aon_second.gsm";
  std::remove(second.c_str());
  EXPECT_EQ(openCaptureFile(&capture, first.c_str()), 0);
  EXPECT_NE(openCaptureFile(&capture, second.c_str()), 0);
  FILE* f = std::fopen(second.c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
  // A reception that heard nothing closes it empty: no WAV header without a block.
  aontest::Fixture fixture;
  config.SoundFileFormat = SoundFormat::Wav;
  EXPECT_FALSE(identify(fixture).goOn);  // nor did the modem end its voice data
  EXPECT_EQ(readAll(first), "");
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
