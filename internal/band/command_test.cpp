/*
 * Runs the band subcommand in process through Main, with string streams in place of the real ones,
 * and checks exit codes, both outputs and the files left on disk. The tests write their band files
 * and rosters into a temporary folder. Export talks to an actual HTTP server on loopback, whose
 * handler records each request's target and login for comparison afterwards.
 */
#include "internal/band/command.h"

#include <gtest/gtest.h>
#include <fmt/core.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/band/file.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/httpd/server.h"

namespace tovanel::band {
namespace {

using papertest::TempDir;

// What one run left behind. The two streams are kept apart because the tests also check that
// errors stay off out and results off err.
struct Ran {
  int code = 0;
  std::string out, err;
};

// args start after the word "band", as Main expects. input plays standard input; by default it is
// empty, so a read from it ends at once.
Ran Band(std::vector<std::string> args, const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  Ran r;
  r.code = Main(args, out, err, in);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Two musicians, nine inputs, five outlets of which two are assumed.
constexpr std::string_view kBand = R"(band: Check
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ann
    role: guitar
    position: {x_m: -2, y_m: 2}
    power: [{outlets: 3}, {outlets: 1, assumed: true}]
    sources:
      - {name: A1, kind: di, port: A.1, channel: 1}
      - {name: A2, kind: di, port: A.2, channel: 2}
      - {name: A3, kind: di, port: A.3, channel: 3}
      - {name: A4, kind: di, port: A.4, channel: 4}
  - name: Bo
    role: drums
    position: {x_m: 0, y_m: 4}
    power: [{outlets: 1, assumed: true}]
    sources:
      - {name: B1, kind: drum, port: A.5, channel: 5}
      - {name: B2, kind: drum, port: A.6, channel: 6}
      - {name: B3, kind: drum, port: A.7, channel: 7}
      - {name: B4, kind: drum, port: A.8, channel: 8}
      - {name: B5, kind: drum, port: A.9, channel: 9}
)";

// Takes the usage from a run without arguments instead of repeating it, so the table below
// compares with the full text without a second copy to maintain.
std::string Usage() { return Band({}).err; }

TEST(BandCommand, Runs) {
  TempDir dir;
  const std::string good = dir.Write("a.yaml", std::string(kBand));
  // Valid YAML with a stage width of 0, which the check treats like a missing width.
  const std::string bad = dir.Write("bad.yaml", "band: X\nstage: {width_m: 0, depth_m: 4}\n");
  ASSERT_TRUE(Usage().starts_with("usage:\n  tovanel-engine band export [-proxy URL]"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // exact; "*" for any
    std::string err;  // exact; "*" for any, a text ending in "…" for a prefix
  };
  // The good file is named even in rows that fail over a flag, because the path comes before the
  // options. "a.b/plot" covers a dot that belongs to the folder and not to the file name.
  const std::vector<Case> cases = {
      {{}, 2, "", Usage()},
      {{"help"}, 0, Usage(), ""},
      {{"-help"}, 0, Usage(), ""},
      {{"Check", good}, 2, "", "tovanel-engine band: Check is not one of its commands: did you mean check?\n\n" + Usage()},
      {{"check", good, good}, 1, "", "tovanel-engine band: check needs a band file\n"},
      {{"check"}, 1, "", "tovanel-engine band: check needs a band file\n"},
      {{"check", good}, 0, good + ": OK (2 musicians, 9 inputs, 5 outlets, 2 assumed)\n", ""},
      {{"check", bad}, 1, "", "tovanel-engine band: stage: width_m and depth_m are required\n"},
      {{"check", dir.Path() + "/missing.yaml"}, 1, "", "tovanel-engine band: …"},
      {{"plot"}, 1, "", "tovanel-engine band: plot needs a band file\n"},
      {{"plot", good, "-o", "plot.svg"}, 1, "", "tovanel-engine band: -o plot.svg: use .pdf or .png\n"},
      {{"plot", good, "-o", "a.b/plot"}, 1, "", "tovanel-engine band: -o a.b/plot: use .pdf or .png\n"},
      {{"plot", good, "-x"}, 1, "", "tovanel-engine band plot: -x is not one of its options\n\nUsage: …"},
      {{"plot", good, "-h"}, 0, "*", ""},
      {{"check", "-help"}, 0, "*", ""},
      {{"paperwork"}, 1, "", "tovanel-engine band: paperwork needs a band file\n"},
      {{"export", "-nope"}, 1, "", "tovanel-engine band export: -nope is not one of its options\n\nUsage: …"},
  };
  for (const Case& c : cases) {
    // The command line as typed, added to the failure messages to tell which row failed.
    const std::string shown = fmt::format("band {}", fmt::join(c.args, " "));
    Ran r = Band(c.args);
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    if (c.out != "*") {
      EXPECT_EQ(r.out, c.out) << shown;
    }
    // The ellipsis takes three bytes in UTF-8, hence the 3 cut from the end. "tovanel-engine band:
    // …" thus compares only the first 21 bytes, leaving out system wording that varies.
    if (c.err.ends_with("\u2026")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << shown << "\n" << r.err;
    } else if (c.err != "*") {
      EXPECT_EQ(r.err, c.err) << shown;
    }
  }
  // A subcommand's help says what it does, then its options, on standard output.
  Ran help = Band({"plot", good, "-h"});
  EXPECT_TRUE(help.out.starts_with("Usage: tovanel-engine band plot [options] band.yaml\nDraws")) << help.out;
  EXPECT_NE(help.out.find("  -o text\n"), std::string::npos) << help.out;
}

TEST(BandCommand, PlotAndPaperworkWrite) {
  TempDir dir;
  const std::string good = dir.Write("a.yaml", std::string(kBand));
  // In capitals, to show that the format is chosen without regard to case.
  const std::string png = dir.Path() + "/PLOT.PNG";
  Ran r = Band({"plot", good, "-o", png});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string bytes = *base::ReadFile(png);
  // The fixed eight-byte signature that opens a PNG file.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(r.out, fmt::format("wrote {} ({} bytes)\n", png, bytes.size()));
  struct stat st {};
  ASSERT_EQ(::stat(png.c_str(), &st), 0);
  // The mask leaves only the permission bits; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A write that fails leaves the file it would have replaced as it was.
  const std::string keep = dir.Write("keep.png", "old");
  // The folder takes the name the write needs for its temporary file, so the write fails before it
  // can replace keep.png.
  std::filesystem::create_directory(keep + ".tmp");
  Ran failed = Band({"plot", good, "-o", keep});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(*base::ReadFile(keep), "old");

  Ran pdf = Band({"plot", good, "-o", "-"});
  EXPECT_EQ(pdf.code, 1);  // no extension at all
  const std::string pdf_path = dir.Path() + "/plot.Pdf";
  // Covers the "-o=value" form of a flag along with a mixed-case extension.
  pdf = Band({"plot", good, "-o=" + pdf_path});
  ASSERT_EQ(pdf.code, 0) << pdf.err;
  EXPECT_TRUE(base::ReadFile(pdf_path)->starts_with("%PDF-"));

  // Neither "out" nor "today" exists yet, so both levels have to be made.
  const std::string out = dir.Path() + "/out/today";
  Ran paper = Band({"paperwork", good, "-dir", out});
  ASSERT_EQ(paper.code, 0) << paper.err;
  std::vector<std::string> lines;
  std::istringstream in(paper.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One "wrote" line for each file and nothing else on out.
  ASSERT_EQ(lines.size(), 4u) << paper.out;
  for (const char* name : {"stage-plot.pdf", "stage-plot.png", "input-list.csv", "power.csv"}) {
    const std::string path = out + "/" + name;
    auto b = base::ReadFile(path);
    ASSERT_TRUE(b) << path;
    // Sizes are compared with the files as read back, so a short write would show. The order of
    // the lines is not checked.
    EXPECT_NE(paper.out.find(fmt::format("wrote {} ({} bytes)\n", path, b->size())), std::string::npos) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(out));
}

// A small engine on loopback answering /api/state/values.
class FakeEngine {
 public:
  // Port 0 lets the system pick a free port, so parallel runs don't collide. The listener is bound
  // before the thread starts, so URL() is valid once the constructor returns, and an early
  // connection waits in the queue.
  explicit FakeEngine(httpd::Handler h) {
    srv_.Handler = std::move(h);
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    EXPECT_TRUE(l);
    l_ = std::move(*l);
    // std::jthread passes in its stop token; its destructor requests a stop and joins, which ends
    // Serve.
    t_ = std::jthread([this](std::stop_token st) { (void)srv_.Serve(l_, st); });
  }
  std::string URL() const { return "http://" + l_.LocalEndpoint().String(); }

 private:
  httpd::Server srv_;
  base::TcpListener l_;
  // Declared last so that it is destroyed first: the thread has ended before the listener and
  // server it uses go away.
  std::jthread t_;
};

TEST(BandCommand, ExportOverHTTP) {
  TempDir dir;
  // The handler runs on the server's side while the test reads the lists, so both take this lock.
  // The lists and the mutex are declared before the engine and therefore outlive its thread.
  std::mutex mu;
  std::vector<std::string> targets, auths;
  FakeEngine engine([&](httpd::ResponseWriter& w, httpd::Request& r) {
    {
      std::lock_guard lock(mu);
      targets.push_back(r.Target);
      auths.push_back(std::string(r.Header.Get("Authorization")));
    }
    // Asks only that some login is present; whether it is the right one is checked from the
    // recorded header.
    if (r.Header.Get("Authorization").empty()) {
      w.WriteHeader(401);
      w.Write("  login required\n");
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    // Two named channels with a port and a main send. "Mira Vox" shares a name with the roster's
    // Mira below.
    w.Write(R"({"/ch/1/name":"Kick","/ch/1/in/conn/grp":"A","/ch/1/in/conn/in":1,"/ch/1/main/1/on":1,)"
            R"("/ch/2/name":"Mira Vox","/ch/2/in/conn/grp":"A","/ch/2/in/conn/in":2,"/ch/2/main/1/on":1})");
  });

  // The trailing slash must not reach the request path, as the target check further down confirms.
  // The spaces and newline around the body must be gone from the message.
  Ran refused = Band({"export", "-proxy", engine.URL() + "/"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "tovanel-engine band: 401 Unauthorized: login required\n");

  // One musician in flow style with an unknown key, one in block style: both forms must load and
  // the extra key be ignored.
  const std::string roster = dir.Write("roster.yaml", "- {name: Mira, role: keys, extra: ignored}\n- name: Bo\n  role: drums\n");
  // The password arrives as a line on standard input. Its newline must not be part of the login
  // sent.
  Ran r = Band({"export", "-proxy", engine.URL() + "/", "-user", "admin", "-password", "-", "-roster", roster, "-name",
                "The Sims", "-o", "-"},
               "s3cret\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // With "-o -" the output is the YAML alone, so it can be parsed as a band file right away.
  EXPECT_EQ(r.out.find("wrote"), std::string::npos);
  Parsed p = Parse(r.out);
  ASSERT_TRUE(p.file) << p.err.Message() << "\n" << r.out;
  EXPECT_EQ(p.file->Band, "The Sims");
  ASSERT_EQ(p.file->Musicians.size(), 2u);
  EXPECT_EQ(p.file->Musicians[0].Name, "Mira");
  EXPECT_EQ(p.file->Musicians[1].Name, "Bo");
  {
    std::lock_guard lock(mu);
    // One request from the refused run and one from this run: a refusal is not retried.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/api/state/values");
    EXPECT_EQ(targets[1], "/api/state/values");
    // admin:s3cret
    EXPECT_EQ(auths[1], "Basic YWRtaW46czNjcmV0");
  }

  const std::string file = dir.Path() + "/band.yaml";
  // A user without a password still sends a login, which this handler accepts.
  Ran written = Band({"export", "-proxy", engine.URL(), "-user", "admin", "-o", file});
  ASSERT_EQ(written.code, 0) << written.err;
  EXPECT_TRUE(written.out.starts_with("wrote " + file + " ("));

  // The values are fetched before the roster is read, so this run needs a working engine and a
  // user to get as far as the roster error.
  Ran bad_roster = Band({"export", "-proxy", engine.URL(), "-user", "a", "-roster", dir.Write("r.yaml", "[1, {")});
  EXPECT_EQ(bad_roster.code, 1);
  EXPECT_TRUE(bad_roster.err.starts_with("tovanel-engine band: roster: ")) << bad_roster.err;

  // The bracket is never closed, so the URL is refused before any connection is tried.
  Ran bad_url = Band({"export", "-proxy", "http://[::1"});
  EXPECT_EQ(bad_url.code, 1);
  EXPECT_TRUE(bad_url.err.starts_with("tovanel-engine band: parse ")) << bad_url.err;
}

}  // namespace
}  // namespace tovanel::band
