// The band subcommand.

#include "internal/band/command.h"

#include <curl/curl.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/band/fromconsole.h"
#include "internal/band/inputs.h"
#include "internal/band/printer.h"
#include "internal/band/sheet.h"
#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::band {

namespace {

// Goes to err with exit code 2 when the command is absent or unknown, and to out with 0 when asked
// for. The options of a single subcommand come from its own flag set.
constexpr std::string_view kUsage =
    "usage:\n"
    "  tovanel-engine band export [-proxy URL] [-user U -password P] [-roster roster.yaml] [-name NAME] [-o "
    "band.yaml]\n"
    "      Draft a band file from the console, through a running proxy's admin API.\n"
    "      A roster (a YAML list of {name, role, sings, voice, instrument, connector, source_kind})\n"
    "      names the musicians; everything the console can't know is marked assumed.\n"
    "  tovanel-engine band check band.yaml\n"
    "  tovanel-engine band plot band.yaml -o plot.pdf|plot.png\n"
    "  tovanel-engine band paperwork band.yaml [-dir DIR]\n"
    "      Stage plot (PDF with the input list, and PNG), input list and power plan (CSV).\n"
    "Each one's options: tovanel-engine band export -help (or check, plot, paperwork).\n";

// Serves only the spelling suggestion in Main. The dispatch there is a separate chain of
// comparisons, so a new command needs an entry here, a branch in Main and a line in the usage.
constexpr std::string_view kCommands[] = {"export", "check", "plot", "paperwork"};

// The end of a subcommand whose flags have had their say: the usage asked
// for (exit 0), or the parser's reason and the flag list (a failure).
const base::Error ErrHelped = base::NewError("help given");
// Main compares against both values to pick the exit code and adds no message of its own, because
// the text has been printed by then. Subcommands therefore pass them on unwrapped.
const base::Error ErrFlagsRefused = base::NewError("flags refused");

// The flags of one subcommand; a bad flag is the subcommand's failure, its
// reason and the flag list on err; -h lists the flags on out.
base::Error ParseFlags(base::FlagSet& fs, const std::vector<std::string>& args, std::ostream& out,
                       std::ostream& err) {
  switch (fs.Parse(args, err, &out)) {
    case base::FlagSet::kOK:
      return {};
    case base::FlagSet::kHelp:
      return ErrHelped;
    case base::FlagSet::kError:
      break;
  }
  return ErrFlagsRefused;
}

// The bytes to a file (replaced whole, never left half written) and a
// "wrote" line, or to standard output for "" and "-".
base::Error Write(const std::string& path, const std::string& bytes, std::ostream& out) {
  // out carries either the data or the report, not both: without the "wrote" line the bytes can be
  // piped into another program unchanged.
  if (path.empty() || path == "-") {
    out << bytes;
    // A buffered stream may notice a full disk or a closed pipe only when it is flushed, so the
    // state is tested after that.
    out.flush();
    return out ? base::Error{} : base::NewError("write standard output: failed");
  }
  if (base::Error err = base::WriteFileAtomic(path, bytes, 0644)) return err;
  out << fmt::format("wrote {} ({} bytes)\n", path, bytes.size());
  return {};
}

// A band file read and checked.
base::Result<File> LoadChecked(const std::string& path) {
  // Load can return a file together with an error, when the text was read but a check failed. Both
  // cases count as failure here, so a caller that gets a File has one without reported problems.
  Parsed p = Load(path);
  if (!p.file) return std::unexpected(p.err);
  if (p.err) return std::unexpected(p.err);
  return std::move(*p.file);
}

// Takes no options, so it does without a flag set: help is recognised only as the sole argument,
// and any count other than one is refused.
base::Error Check(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "-help" || args[0] == "--help")) {
    out << "Usage: tovanel-engine band check band.yaml\n"
           "Reads a band file and checks it: OK with its counts, or each problem on a line of its own.\n";
    return ErrHelped;
  }
  if (args.size() != 1) return base::NewError("check needs a band file");
  auto f = LoadChecked(args[0]);
  if (!f) {
    // The file by the name it was given: "band.yaml, line 6: ...".
    const std::string text = f.error().Message();
    constexpr std::string_view kOf = "band file: ";
    // Messages without the general prefix, such as "stage: width_m and depth_m are required", pass
    // through unchanged.
    if (!text.starts_with(kOf)) return f.error();
    const std::string_view rest = std::string_view(text).substr(kOf.size());
    return base::WrapMessage(args[0] + (rest.starts_with("line ") ? ", " : ": ") + std::string(rest), f.error());
  }
  // Total includes the assumed outlets: entries of 3, 1 assumed and 1 assumed give 5 outlets, 2
  // assumed.
  const OutletCount o = f->Outlets();
  out << fmt::format("{}: OK ({} musicians, {} inputs, {} outlets, {} assumed)\n", args[0], f->Musicians.size(),
                     InputRows(*f).size(), o.Total, o.Assumed);
  return {};
}

// The extension from the last "." of the last path part, in lower case.
std::string Extension(const std::string& path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "a.b/plot" has no
  // extension and gives "", while "out/plot.Pdf" gives ".pdf".
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLowerUnicode(last.substr(dot));
}

// The band file must be the first argument; the flags are parsed from the second onward.
base::Error Plot(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return base::NewError("plot needs a band file");
  base::FlagSet fs("tovanel-engine band plot");
  fs.Describe("Draws the band file's stage plot as a PDF (with the input list) or a PNG picture.", "band.yaml");
  std::string output = "stage-plot.pdf";
  fs.Text("o", &output, "output: .pdf or .png");
  // Flags are settled before the band file is read, so help and a bad option are answered even
  // when the file is missing or broken.
  if (base::Error e = ParseFlags(fs, {args.begin() + 1, args.end()}, out, err)) return e;
  auto f = LoadChecked(args[0]);
  if (!f) return f.error();
  const std::string ext = Extension(output);
  // A Result has no empty state, so it starts as an error. Both drawing branches assign it and the
  // remaining one returns.
  base::Result<std::string> bytes = std::unexpected(base::Error{});
  if (ext == ".pdf") {
    bytes = f->Print({.Paper = "a4"});
  } else if (ext == ".png") {
    bytes = f->PNG(6);
  } else {
    // The format is chosen by the output's name alone, so "-", which has no extension, ends here
    // too, before anything is written.
    return base::NewError(fmt::format("-o {}: use .pdf or .png", output));
  }
  if (!bytes) return bytes.error();
  return Write(output, *bytes, out);
}

// Every missing folder of path, rwxr-xr-x.
base::Error MakeFolders(const std::string& path) {
  // Grows the path one part at a time and makes each level: "out/today" makes "out", then
  // "out/today". An empty path makes nothing and fails at the stat below.
  std::string at;
  for (const auto& part : std::filesystem::path(path)) {
    at = at.empty() ? part.string() : (std::filesystem::path(at) / part).string();
    // Iterating a path yields "/" for the root and an empty part after a trailing slash; neither
    // names a folder to make.
    if (part.empty() || at == "/") continue;
    // A level that exists already is accepted, so the same folder can be used again.
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::NewError(fmt::format("mkdir {}: {}", at, std::strerror(errno)));
    }
  }
  // mkdir reports EEXIST for a plain file of that name as well, so the last level is looked at
  // once more. stat follows links, so a link to a folder passes.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::NewError(fmt::format("mkdir {}: not a directory", path));
  }
  return {};
}

base::Error Paperwork(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return base::NewError("paperwork needs a band file");
  base::FlagSet fs("tovanel-engine band paperwork");
  fs.Describe("Writes the band file's stage plot (PDF and PNG), input list and power plan (CSV) into a folder.",
              "band.yaml");
  std::string dir = "paperwork";
  fs.Text("dir", &dir, "output directory");
  if (base::Error e = ParseFlags(fs, {args.begin() + 1, args.end()}, out, err)) return e;
  auto f = LoadChecked(args[0]);
  if (!f) return f.error();
  // Made before the drawing, so an unusable folder fails without the work of rendering.
  if (base::Error e = MakeFolders(dir)) return e;
  auto pdf = f->Print({.Paper = "a4"});
  if (!pdf) return pdf.error();
  auto png = f->PNG(6);
  if (!png) return png.error();
  // All four texts are complete before the first is written, so a failed drawing leaves no new
  // file. The writes then go in this order and stop at the first failure.
  const std::pair<std::string, std::string> files[] = {
      {"stage-plot.pdf", std::move(*pdf)},
      {"stage-plot.png", std::move(*png)},
      {"input-list.csv", InputListCSV(*f)},
      {"power.csv", PowerCSV(*f)},
  };
  for (const auto& [name, bytes] : files) {
    if (base::Error e = Write((std::filesystem::path(dir) / name).string(), bytes, out)) return e;
  }
  return {};
}

// ---- export ----

struct Answer {
  // Stays 0 until a transfer has succeeded; Get returns an error rather than an Answer otherwise.
  long Status = 0;
  std::string StatusLine;  // "401 Unauthorized"
  std::string Body;
};

// libcurl may deliver the body in several pieces, not null-terminated, so each is appended by
// length. Returning any other number than the bytes offered would make it abort the transfer.
size_t AppendBody(char* data, size_t size, size_t n, void* to) {
  static_cast<std::string*>(to)->append(data, size * n);
  return size * n;
}

// Called by libcurl for each header line; the others are ignored but still reported as handled.
// One request can bring several status lines, for example after a 100 Continue, and the last one
// overwrites the rest.
size_t KeepStatusLine(char* data, size_t size, size_t n, void* to) {
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    line = base::TrimSpace(line);
    // "HTTP/1.1 401 Unauthorized" is kept from after its first space, as "401 Unauthorized".
    // Without a space the text is empty and Get falls back to the number.
    const size_t sp = line.find(' ');
    *static_cast<std::string*>(to) = std::string(sp == std::string_view::npos ? "" : line.substr(sp + 1));
  }
  return size * n;
}

// Fetches the URL and returns whatever status the server sent: an HTTP error such as 401 is still
// an Answer, and the caller judges it. Only a bad URL, a setup failure or a failed transfer is an
// error.
base::Result<Answer> Get(const std::string& url, const std::string& user, const std::string& password) {
  // Parsed only to refuse a malformed URL with its own message before any connection; the transfer
  // below gets the original text. The unique_ptr frees the handle on every return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::unexpected(base::NewError("export: out of memory"));
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return std::unexpected(base::NewError(fmt::format("parse {}: {}", base::Quote(url), curl_url_strerror(uc))));
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return std::unexpected(base::NewError("export: libcurl did not start"));
  // libcurl holds pointers to Body and StatusLine from the options below, so this object must stay
  // in place until the transfer has ended.
  Answer a;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  // Limits the whole transfer, connecting included, to 30 seconds.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &a.Body);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, KeepStatusLine);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &a.StatusLine);
  // Without a user no login is sent at all, even when a password was given. A user with an empty
  // password does send one.
  if (!user.empty()) {
    curl_easy_setopt(h.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h.get(), CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PASSWORD, password.c_str());
  }
  // A command of its own reads no engine settings: the environment decides.
  if (base::Error err = proxyenv::Apply(h.get(), nullptr, url)) return std::unexpected(err);
  const CURLcode rc = curl_easy_perform(h.get());
  if (base::Error err = proxyenv::CurlError(h.get(), rc)) {
    return std::unexpected(base::WrapMessage(fmt::format("Get {}: {}", base::Quote(url), err.Message()), err));
  }
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &a.Status);
  // Keeps the error text in Export from starting with an empty status.
  if (a.StatusLine.empty()) a.StatusLine = std::to_string(a.Status);
  return a;
}

// The console's values from the engine's answer: an object of OSC path to
// number or text.
base::Result<assistant::Values> ValuesFrom(std::string_view body) {
  // One unusable value refuses the whole answer, so a draft is not built from part of the
  // console's state.
  auto j = base::ParseJSON(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(base::NewError("values: not a JSON object"));
  assistant::Values v;
  v.Reserve(j->size());
  for (const auto& [path, value] : j->items()) {
    if (value.is_number()) {
      // Whole numbers are stored as double too: 1 becomes 1.0.
      v.Set(path, value.get<double>());
    } else if (value.is_string()) {
      v.Set(path, value.get<std::string>());
    } else if (value.is_boolean()) {
      v.Set(path, value.get<bool>());
    } else if (!value.is_null()) {
      // Reached for a nested list or object. A null is passed over and leaves its path unset.
      return std::unexpected(base::NewError(fmt::format("values: {} is not a number or a text", base::Quote(path))));
    }
  }
  return v;
}

// A scalar of the roster as its text: numbers and switches as written.
std::string ScalarText(const base::Json& v) {
  // Taken directly because dump() would put quotes around a string. A number or switch has none,
  // so true becomes "true".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Turns the YAML list into members in the order written. A key that is absent keeps the member's
// default, and unknown keys are ignored; a wrong shape anywhere fails the whole roster.
base::Result<std::vector<Member>> RosterFrom(std::string_view yaml) {
  auto doc = base::DecodeYAMLValue(yaml);
  if (!doc) return std::unexpected(base::WrapMessage("roster: " + doc.error().Message(), doc.error()));
  std::vector<Member> roster;
  // An empty document is a roster of nobody, not an error.
  if (doc->is_null()) return roster;
  if (!doc->is_array()) return std::unexpected(base::NewError("roster: a list of musicians is needed"));
  for (const base::Json& item : *doc) {
    if (!item.is_object()) return std::unexpected(base::NewError("roster: each musician is a mapping"));
    Member m;
    // The targets point into this round's m, so they must be filled before m is moved into the
    // list.
    const std::pair<const char*, std::string*> fields[] = {
        {"name", &m.Name},           {"role", &m.Role},           {"sings", &m.Sings},
        {"voice", &m.Voice},         {"instrument", &m.Instrument}, {"connector", &m.Connector},
        {"source_kind", &m.SourceKind}};
    for (const auto& [key, target] : fields) {
      if (auto it = item.find(key); it != item.end()) {
        // A list or mapping has no plain text form here, so it is refused instead of being stored
        // as JSON.
        if (it->is_structured()) {
          return std::unexpected(base::NewError(fmt::format("roster: {} is not a text", key)));
        }
        *target = ScalarText(*it);
      }
    }
    roster.push_back(std::move(m));
  }
  return roster;
}

// Fetches the console's values, reads the optional roster, builds the draft and writes it as YAML.
// The roster is read after the fetch, so an unreachable engine is reported before a broken roster.
base::Error Export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in) {
  base::FlagSet fs("tovanel-engine band export");
  fs.Describe(
      "Drafts a band file from the console, through a running engine's pages: a roster names the musicians,\n"
      "and everything the console can't know is marked assumed.");
  std::string proxy = "http://127.0.0.1:8089", user, password, roster_path, name, output;
  fs.Text("proxy", &proxy, "the proxy's admin URL");
  fs.Text("user", &user, "admin user (if the admin UI has a login)");
  fs.Text("password", &password, "admin password");
  fs.Text("roster", &roster_path, "YAML list of musicians");
  fs.Text("name", &name, "band name");
  fs.Text("o", &output, "output file (default stdout)");
  if (base::Error e = ParseFlags(fs, args, out, err)) return e;
  if (password == "-") {
    // The process list shows every argument; standard input does not.
    std::getline(in, password);
    // getline removes the "\n" but leaves the "\r" of a line that ended in "\r\n", which would
    // become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }

  // Trailing slashes go, so that adding "/api/state/values" does not produce a double slash.
  std::string base_url = proxy;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  auto answer = Get(base_url + "/api/state/values", user, password);
  if (!answer) return answer.error();
  // Only 200 carries values. The server's own words are passed on, trimmed, as in "401
  // Unauthorized: login required".
  if (answer->Status != 200) {
    return base::NewError(fmt::format("{}: {}", answer->StatusLine, base::TrimSpaceUnicode(answer->Body)));
  }
  auto values = ValuesFrom(answer->Body);
  if (!values) return values.error();
  // Stays empty without -roster, and the draft is then built from the console's values alone.
  std::vector<Member> roster;
  if (!roster_path.empty()) {
    auto text = base::ReadFile(roster_path);
    if (!text) return text.error();
    auto r = RosterFrom(*text);
    if (!r) return r.error();
    roster = std::move(*r);
  }
  File f = FromConsole(assistant::Build(std::move(*values)), roster);
  // Set after the draft is built, so -name wins over whatever name it carries.
  if (!name.empty()) f.Band = name;
  auto yaml = f.YAML();
  if (!yaml) return yaml.error();
  return Write(output, *yaml, out);
}

}  // namespace

// Dispatches on the first word, hands the rest to the subcommand and turns the returned error into
// an exit code. Names are matched by exact case: "Check" is refused with a suggestion of "check".
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "-help" || word == "--help") {
    out << kUsage;
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // A default Error means success; each branch below replaces it or returns.
  base::Error failed;
  if (word == "export") {
    failed = Export(rest, out, err, in);
  } else if (word == "check") {
    failed = Check(rest, out);
  } else if (word == "plot") {
    failed = Plot(rest, out, err);
  } else if (word == "paperwork") {
    failed = Paperwork(rest, out, err);
  } else {
    const std::vector<std::string> words(std::begin(kCommands), std::end(kCommands));
    err << "tovanel-engine band: " << word << " is not one of its commands";
    // Closest returns an empty text when it has nothing to suggest, and the question is then left
    // out.
    if (std::string near = base::Closest(word, words); !near.empty()) err << ": did you mean " << near << "?";
    err << "\n\n" << kUsage;
    return 2;
  }
  // Flushed before an error is printed, so that on a shared terminal the results come before the
  // message.
  out.flush();
  if (!failed || failed == ErrHelped) return 0;
  // The parser has already written its reason and the flag list to err.
  if (failed == ErrFlagsRefused) return 1;
  err << "tovanel-engine band: " << failed.Message() << "\n";
  return 1;
}

}  // namespace tovanel::band
