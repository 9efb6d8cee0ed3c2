// How fast the line simulator runs on the virtual clock: a 10-second voice reception
// (GSM encoding of the line's audio), a 10-second voice transmission (decoding and the
// request-tone listener), the same two in mu-law on the V.253 dialect, and the synthesis
// of the exchange's reply. Prints figures.
#include <gsm.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "exchange.h"
#include "linesim.h"
#include "voice/pcm.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Plays the computer at the other end of the line. now is virtual time in microseconds and moves
// in run alone, so send happens at a single instant. sim must be set before either is called.
struct Host {
  std::unique_ptr<linesim::LineSim> sim;
  linesim::Micros now = 0;
  size_t received = 0;
  void send(const std::string& s) { sim->fromHost(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now); }
  void run(double seconds) {
    linesim::Micros end = now + static_cast<linesim::Micros>(seconds * 1e6);
    std::vector<uint8_t> out;
    while (now < end) {
      // Jumps straight to the next event, or to the end if that is nearer, so quiet stretches cost
      // almost nothing.
      linesim::Micros t = std::min(sim->nextEventTime(), end);
      // Emptied before each step, so no byte is counted twice.
      out.clear();
      sim->advance(t, out);
      received += out.size();
      now = t;
    }
  }
};

}  // namespace

int main() {
  const int rounds = 5;
  std::string error;

  double recMs = 0;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    Host h;
    h.sim = linesim::LineSim::fromText("call 0.1\n  audio 0 end noise -20\n  audio 0 end tone 440 0 -12\n", &error);
    h.send("ATE0#CLS=8\r");
    h.run(0.5);
    h.send("ATQ1A\r");
    h.run(0.1);
    auto t0 = Clock::now();
    h.send("AT#VRX\r");
    h.run(10.0);
    h.send("\r");
    h.run(0.1);
    recMs += msSince(t0);
    bytes = h.received;
  }
  std::printf("voice reception, 10 s on the virtual clock: %.2f ms (%zu bytes)\n", recMs / rounds, bytes);

  // 500 frames of speech-like audio, sent at 50 a second.
  std::vector<std::string> frames;
  gsm g = gsm_create();
  for (int k = 0; k < 500; ++k) {
    gsm_signal block[160];
    for (int i = 0; i < 160; ++i) block[i] = static_cast<gsm_signal>(8000 * std::sin((k * 160 + i) * 0.3) * std::sin(k * 0.05));
    gsm_byte f[33];
    gsm_encode(g, block, f);
    std::string s = "\xFE\xFE";
    for (gsm_byte b : f) {
      if (b == 0x10) s += '\x10';
      s += static_cast<char>(b);
    }
    s += std::string("\x00\xA5\xA5", 3);
    frames.push_back(s);
  }
  gsm_destroy(g);
  double playMs = 0;
  size_t played = 0;
  for (int r = 0; r < rounds; ++r) {
    Host h;
    h.sim = linesim::LineSim::fromText("", &error);
    h.send("ATE0#CLS=8\r");
    h.run(0.1);
    auto t0 = Clock::now();
    h.send("AT#VTX\r");
    h.run(0.01);
    for (const std::string& f : frames) {
      h.send(f);
      h.run(0.02);
    }
    h.send("\x10\x03");
    h.run(0.1);
    playMs += msSince(t0);
    played = h.sim->playedFrames();
  }
  std::printf("voice transmission, 10 s on the virtual clock: %.2f ms (%zu frames played)\n", playMs / rounds, played);

  // The V.253 dialect: 10 s of mu-law each way.
  double pcmRecMs = 0, pcmPlayMs = 0;
  std::string chunk;
  for (int i = 0; i < 160; ++i) chunk += static_cast<char>(kestrun::linearToUlaw(static_cast<int16_t>(6000 * std::sin(i * 0.3))));
  for (int r = 0; r < rounds; ++r) {
    Host h;
    h.sim = linesim::LineSim::fromText("modem v253\ncall 0.1\n  audio 0 end noise -20\n  audio 0 end tone 440 0 -12\n", &error);
    h.send("ATE0+FCLASS=8;+VSM=131,8000\r");
    h.run(0.5);
    h.send("ATQ1+VLS=1\r");
    h.run(0.1);
    auto t0 = Clock::now();
    h.send("AT+VRX\r");
    h.run(10.0);
    h.send("\x10!");
    h.run(0.1);
    pcmRecMs += msSince(t0);
    t0 = Clock::now();
    h.send("AT+VTX\r");
    h.run(0.01);
    for (int k = 0; k < 500; ++k) {
      h.send(chunk);
      h.run(0.02);
    }
    h.send("\x10\x03");
    h.run(0.2);
    pcmPlayMs += msSince(t0);
  }
  std::printf("V.253 mu-law reception, 10 s: %.2f ms; transmission, 10 s: %.2f ms\n", pcmRecMs / rounds,
              pcmPlayMs / rounds);

  linesim::AonReplyParams p;
  p.snrDb = 20;
  p.jitter = 0.1;
  auto t0 = Clock::now();
  size_t samples = 0;
  for (int r = 0; r < 20; ++r) samples += linesim::synthesizeAonReply(p, 3000).size();
  std::printf("exchange reply synthesis: %.3f ms per second of reply (with noise and jitter)\n",
              msSince(t0) / (20 * 3.0));
  (void)samples;
  return 0;
}
