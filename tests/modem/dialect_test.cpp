// The V.253 modem's answers as Kestrun reads them: the format list of AT+VSM=? and the
// choice made from it, and the caller-ID report line.
#include <gtest/gtest.h>

#include <string>

#include "modem/dialect.h"

using namespace kestrun;

namespace {

std::string line(const char* number, const char* name, int bits, const char* rates = "(8000)") {
  return std::string(number) + ",\"" + name + "\"," + std::to_string(bits) + ",0," + rates + ",(0),(0)\r\n";
}

TEST(AudioFormatChoice, BestFormatOfTheListForTheLine) {
  const std::string conexant = "\r\n" + line("128", "8-BIT LINEAR", 8) + line("129", "ADPCM", 4) +
                               line("130", "UNSIGNED PCM", 8) + line("131", "ULAW", 8) + line("132", "ALAW", 8) +
                               line("133", "LINEAR", 16) + "\r\nOK\r\n";
  struct Case {
    const char* name;
    std::string answer;
    int32_t baud;
    bool found;
    int number;
    AudioEncoding encoding;
    int blockBytes;
  } cases[] = {
      {"mu-law on a 115200 line", conexant, 115200, true, 131, AudioEncoding::Ulaw, 160},
      {"16-bit where the line carries it", conexant, 460800, true, 133, AudioEncoding::S16, 320},
      {"16-bit when it is all there is", line("133", "LINEAR", 16), 115200, true, 133, AudioEncoding::S16, 320},
      {"8-bit linear before A-law", line("132", "ALAW", 8) + line("1", "UNSIGNED PCM", 8), 115200, true, 1,
       AudioEncoding::U8, 160},
      {"signed 8-bit", line("0", "SIGNED PCM", 8), 115200, true, 0, AudioEncoding::S8, 160},
      {"A-law alone", line("132", "ALAW", 8), 115200, true, 132, AudioEncoding::Alaw, 160},
      {"names in any case, +VSM: prefix", "+VSM: 4,\"g.711u\",8,0,(8000),(0),(0)\r\n", 115200, true, 4,
       AudioEncoding::Ulaw, 160},
      {"8000 inside a list of rates", line("131", "ULAW", 8, "(7200,8000,11025)"), 115200, true, 131,
       AudioEncoding::Ulaw, 160},
      {"8000 inside a range", line("131", "ULAW", 8, "(4800-9600)"), 115200, true, 131, AudioEncoding::Ulaw, 160},
      {"no 8000 Hz", line("131", "ULAW", 8, "(7200,11025)"), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"ADPCM only", line("129", "ADPCM", 4), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"an unknown name", line("140", "CELP", 8), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"mu-law of 16 bits is no mu-law", line("131", "ULAW", 16), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"a line cut short", "131,\"ULAW\",8", 115200, false, 0, AudioEncoding::Gsm, 33},
      {"nothing but OK", "\r\nOK\r\n", 115200, false, 0, AudioEncoding::Gsm, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatChoice got = chooseAudioFormat(c.answer, c.baud);
    EXPECT_EQ(got.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(got.format.number, c.number);
    EXPECT_EQ(got.format.encoding, c.encoding);
    EXPECT_EQ(got.format.blockBytes, c.blockBytes);
  }
}

TEST(CallerIdReport, TheNumberOfAnNmbrLine) {
  struct Case {
    const char* line;
    bool found;
    const char* number;
  } cases[] = {
      {"NMBR = 4951234567\r", true, "4951234567"},
      {"NMBR=1234567", true, "1234567"},
      {"\nNMBR = 12 34", true, "12"},
      {"NMBR = P\r", false, ""},
      {"NMBR = O\r", false, ""},
      {"NAME = IVANOV\r", false, nullptr},
      {"DATE = 1224\r", false, nullptr},
      {"NMBR 4951234567", false, nullptr},
      {"RING\r", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char out[21] = "unchanged";
    EXPECT_EQ(callerIdReport(c.line, out, sizeof out), c.found);
    EXPECT_STREQ(out, c.number ? c.number : "unchanged");
  }
  char small[5];
  EXPECT_TRUE(callerIdReport("NMBR = 4951234567", small, sizeof small));
  EXPECT_STREQ(small, "4951");  // cut to the room given
}

}  // namespace
