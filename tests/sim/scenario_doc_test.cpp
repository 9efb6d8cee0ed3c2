// The examples of docs/scenarios.md, taken from the page itself so that the page and this
// test cannot drift apart: every command runs as written (in a copy of the demo folder, the
// build and the output folders put in for the paths the page names), every scenario of its
// Examples runs the way the page says to run them, and each does what its text says.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/run_sim.h"

namespace {

const std::string kSource = KESTRUN_SOURCE_DIR;

// An indented code block of the page, with the heading it stands under and the prose
// between it and the block before.
struct Block {
  std::string section;
  std::string prose;
  std::vector<std::string> lines;
};

std::vector<Block> codeBlocks(const std::string& page) {
  std::vector<Block> blocks;
  std::string section, prose;
  Block* open = nullptr;
  bool blankBefore = true;
  for (const std::string& line : simrun::lines(page)) {
    bool indented = line.compare(0, 4, "    ") == 0;
    if (indented && (open || blankBefore)) {
      if (!open) {
        blocks.push_back({section, prose, {}});
        open = &blocks.back();
        prose.clear();
      }
      open->lines.push_back(line.substr(4));
      continue;
    }
    if (line.empty()) {
      blankBefore = true;
      continue;
    }
    open = nullptr;
    blankBefore = false;
    if (line.compare(0, 3, "## ") == 0 || line.compare(0, 2, "# ") == 0) {
      section = line;
      prose.clear();
    } else {
      prose += line + " ";
    }
  }
  return blocks;
}

bool isCommands(const Block& b) {
  for (const std::string& l : b.lines)
    for (const char* start : {"cd ", "../build/", "build/", "{ "})
      if (l.compare(0, std::string(start).size(), start) == 0) return true;
  return false;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A scratch folder as a checkout looks to the page's commands: demo/ holds the demo's own
// files (settings, lists, greeting) and nothing a run has left there.
struct Checkout {
  std::string root, demo, out;
  Checkout() {
    char tmpl[] = "/tmp/kestrun-doc-XXXXXX";
    root = mkdtemp(tmpl);
    demo = root + "/demo";
    out = root + "/out";
    std::string copy = "mkdir '" + demo + "' && cp '" + kSource + "/demo/KESTRUN.CFG' '" + kSource +
                       "'/demo/*.lst '" + kSource + "'/demo/*.wav '" + demo + "/'";
    EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
  }
  ~Checkout() { std::system(("rm -rf '" + root + "'").c_str()); }

  // The command as run here: the page's build, scenario and output paths made this run's.
  // kestrun's exit code and output are kept; linesim, which runs until it is stopped, is
  // stopped once it has said where its modem is.
  std::string asRun(const std::string& command) const {
    std::string bin = simrun::binaryDir() + "/";
    std::string c = command;
    if (c.compare(0, 6, "build/") == 0) c = bin + c.substr(6);
    c = replaceAll(c, "../build/", bin);
    c = replaceAll(c, "../scenarios/", kSource + "/scenarios/");
    c = replaceAll(c, " scenarios/", " " + kSource + "/scenarios/");
    c = replaceAll(c, "/tmp/kestrun-run", out);
    c = replaceAll(c, "/tmp/run", out);
    c = replaceAll(c, "/tmp/example.cfg", root + "/example.cfg");
    if (c.compare(0, bin.size() + 7, bin + "linesim") == 0)
      return c + " < /dev/null > '" + root + "/linesim.out' 2>&1 & p=$!; i=0; while [ $i -lt 100 ] && ! grep -q 'modem on' '" +
             root + "/linesim.out'; do sleep 0.05; i=$((i+1)); done; kill $p; wait $p; cat '" + root +
             "/linesim.out' >> '" + root + "/linesim.all'";
    if (c.compare(0, bin.size() + 7, bin + "kestrun") == 0)
      return c + " < /dev/null > '" + root + "/kestrun.out' 2>&1; echo $? >> '" + root + "/kestrun.rc'";
    return c;
  }

  // Runs the lines as one shell script from dir, as a person types them one after another.
  void run(const std::vector<std::string>& lines, const std::string& dir) const {
    std::string script = "cd '" + dir + "' || exit 99\n";
    for (const std::string& l : lines) script += asRun(l) + "\n";
    simrun::writeFile(root + "/script.sh", script);
    EXPECT_EQ(std::system(("sh '" + root + "/script.sh'").c_str()), 0) << script;
  }

  std::string file(const std::string& name) const { return simrun::readFile(root + "/" + name); }
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::vector<Block>& pageBlocks() {
  static const std::vector<Block> blocks = codeBlocks(simrun::readFile(kSource + "/docs/scenarios.md"));
  return blocks;
}

TEST(ScenarioPage, EveryCommandRunsAsWritten) {
  int kestruns = 0, linesims = 0;
  for (const Block& b : pageBlocks()) {
    if (!isCommands(b) || b.section == "## Examples") continue;
    SCOPED_TRACE(b.lines[0]);
    Checkout here;
    here.run(b.lines, here.root);
    std::vector<std::string> codes = simrun::lines(here.file("kestrun.rc"));
    int kestrunLines = 0, linesimLines = 0;
    for (const std::string& l : b.lines) {
      kestrunLines += l.find("build/kestrun ") != std::string::npos;
      linesimLines += l.find("build/linesim ") != std::string::npos;
    }
    kestruns += kestrunLines;
    linesims += linesimLines;
    ASSERT_EQ(static_cast<int>(codes.size()), kestrunLines);
    for (const std::string& code : codes) EXPECT_EQ(code, "0") << here.file("kestrun.out");
    // "leaves the run's files" in the --sim-out folder
    if (kestrunLines > 0) {
      for (const char* name : {"transcript.txt", "screen.txt", "played.wav"})
        EXPECT_NE(simrun::readFile(here.out + "/" + name), "") << name;
    }
    // "a modem on a pseudo-terminal ... (put the printed path in PortDevice)"
    std::string printed = here.file("linesim.all");
    std::regex pty("linesim: modem on /dev/pts/[0-9]+\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(printed.begin(), printed.end(), pty), std::sregex_iterator()),
              linesimLines) << printed;
  }
  EXPECT_GE(kestruns, 2);
  EXPECT_GE(linesims, 2);
}

// What each example's text says, found by the words its text begins with.
struct Claim {
  const char* opening;
  std::function<void(int code, const std::string& out, const std::string& transcript, const Checkout& run)> check;
};

const char* const kInit = "Инициализация модема           ";
const char* const kVoice = "Переход в голосовой режим      ";
const char* const kExit = "Выход из программы с кодом     ";

const std::vector<Claim>& claims() {
  static const std::vector<Claim> all = {
      {"An identified caller who talks",
       [](int code, const std::string& out, const std::string&, const Checkout& run) {
         EXPECT_EQ(code, 0);
         for (const char* shown : {"Caller: 123-45-67 ID: 1", "# Звонит Иванов Пётр Сергеевич",
                                   "* Проигрывание файла greeting.wav", "* Запись голосовых данных (07311425.GSM)"})
           EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
         // a few seconds of GSM frames, 1650 bytes a second
         EXPECT_GT(simrun::readFile(run.demo + "/messages/07311425.GSM").size(), 2u * 1650);
         // ESC at 30 s ends Kestrun itself, with no dial under way to cancel instead
         EXPECT_NE(out.find(std::string("14:25:30 ") + kExit + "0"), std::string::npos) << out;
         EXPECT_EQ(out.find("* Вызов"), std::string::npos) << out;
       }},
      {"A modem that does not answer the first two commands",
       [](int code, const std::string&, const std::string& transcript, const Checkout& run) {
         EXPECT_EQ(code, 6);
         std::string log = simrun::readFile(run.demo + "/kestrun.log");
         EXPECT_EQ(count(log, std::string(kInit) + "ERROR"), 2) << log;
         EXPECT_EQ(count(log, std::string(kInit) + "OK"), 1) << log;
         EXPECT_EQ(count(log, std::string(kVoice) + "ERROR"), 3) << log;
         EXPECT_EQ(count(transcript, "command ATZ\n"), 4) << "three attempts and the shutdown's\n" << transcript;
       }},
      {"An autodial round",
       [](int code, const std::string& out, const std::string& transcript, const Checkout&) {
         EXPECT_EQ(code, 0);
         std::vector<std::string> dials;
         for (const std::string& l : simrun::lines(transcript))
           if (l.find(" dialling ") != std::string::npos) dials.push_back(l.substr(l.find("dialling ")));
         std::vector<std::string> want = {"dialling 2345678: BUSY follows", "dialling 3456789: NO ANSWER follows",
                                          "dialling 2345678: VCON follows"};
         EXPECT_EQ(dials, want) << transcript;
         EXPECT_NE(out.find("* Проигрывание файла greeting.wav"), std::string::npos) << out;
         EXPECT_NE(out.find(std::string("10:01:35 ") + kExit + "0"), std::string::npos) << "ESC at 95 s\n" << out;
       }},
      {"A caller with ordinary caller ID on a V.253 modem",
       [](int code, const std::string& out, const std::string& transcript, const Checkout&) {
         EXPECT_EQ(code, 0);
         EXPECT_NE(transcript.find("command AT+FCLASS=8"), std::string::npos) << transcript;
         EXPECT_NE(out.find("Caller: 123-45-67 ID: ? (NMBR 4951234567 NAME IVANOV)"), std::string::npos) << out;
       }},
      {"The real Sportster, whose stored profile has XON/XOFF on",
       [](int code, const std::string& out, const std::string& transcript, const Checkout&) {
         EXPECT_EQ(code, 0);
         EXPECT_NE(transcript.find("bytes of voice data taken as flow control (XON/XOFF)"), std::string::npos)
             << transcript;
         EXPECT_EQ(transcript.find("500 Hz request"), std::string::npos) << transcript;
         EXPECT_NE(out.find("Caller: ---------"), std::string::npos) << out;
       }},
  };
  return all;
}

TEST(ScenarioPage, EveryExampleDoesWhatItsTextSays) {
  std::vector<std::string> plain, withSetting;  // the page's two ways to run an example
  std::vector<const Block*> examples;
  for (const Block& b : pageBlocks()) {
    if (b.section != "## Examples") continue;
    if (!isCommands(b)) {
      examples.push_back(&b);
    } else {
      bool setting = false;
      for (const std::string& l : b.lines) setting = setting || l.find("echo '") != std::string::npos;
      (setting ? withSetting : plain) = b.lines;
    }
  }
  ASSERT_FALSE(plain.empty()) << "how an example runs";
  ASSERT_FALSE(withSetting.empty()) << "how an example with a setting of its own runs";
  ASSERT_EQ(examples.size(), claims().size()) << "an example without its claims here, or claims without one";

  std::vector<int> used(claims().size(), 0);
  for (const Block* e : examples) {
    SCOPED_TRACE(e->prose);
    size_t which = 0;
    while (which < claims().size() && e->prose.compare(0, std::strlen(claims()[which].opening), claims()[which].opening) != 0)
      ++which;
    ASSERT_LT(which, claims().size()) << "no claims for this example";
    ++used[which];

    // "It needs the setting `X`": a copy of the demo's settings with those lines added.
    std::vector<std::string> settings;
    std::regex setting("the setting `([^`]+)`");
    for (auto m = std::sregex_iterator(e->prose.begin(), e->prose.end(), setting); m != std::sregex_iterator(); ++m)
      settings.push_back((*m)[1]);
    std::vector<std::string> commands = plain;
    if (!settings.empty()) {
      std::string echoes;
      for (const std::string& s : settings) echoes += "echo '" + s + "'; ";
      commands = withSetting;
      for (std::string& c : commands) c = std::regex_replace(c, std::regex("echo '[^']*'; "), echoes);
    }
    Checkout run;
    std::string scenario;
    for (const std::string& l : e->lines) scenario += l + "\n";
    simrun::writeFile(run.demo + "/example.scn", scenario);
    run.run(commands, run.root);
    std::vector<std::string> codes = simrun::lines(run.file("kestrun.rc"));
    ASSERT_EQ(codes.size(), 1u);
    claims()[which].check(std::atoi(codes[0].c_str()), run.file("kestrun.out"),
                          simrun::readFile(run.out + "/transcript.txt"), run);
  }
  for (size_t i = 0; i < used.size(); ++i) EXPECT_EQ(used[i], 1) << claims()[i].opening;
}

}  // namespace
