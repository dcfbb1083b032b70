#include "internal/telemetry/errors.h"
#define BOOST_STACKTRACE_LINK  // the backtrace library names the frames and their lines

#include <boost/stacktrace.hpp>

#include <fmt/core.h>

#include "internal/httpd/path.h"

namespace tovanel::telemetry {
namespace {

// A demangled frame name without its parameter list and qualifiers: the
// last balanced "(...)" goes, so "(anonymous namespace)" and lambdas stay.
std::string FunctionName(std::string name) {
  for (std::string_view q : {" const", " &&", " &"}) {
    if (name.ends_with(q)) name.erase(name.size() - q.size());
  }
  if (name.empty() || name.back() != ')') return name;
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) {
      if (i > 0) name.resize(i);
      break;
    }
  }
  return name;
}

}  // namespace

namespace detail {

std::string AreaOf(std::string_view file, std::string_view message) {
  std::string area;
  if (size_t at = file.rfind("internal/"); at != std::string_view::npos) {
    std::string_view rest = file.substr(at + 9);
    area = std::string(rest.substr(0, rest.find('/')));
  } else if (file.find("cmd/") != std::string_view::npos) {
    area = "main";
  }
  if (area.empty() || area == "app" || area == "main") {
    size_t colon = message.find(": ");
    if (colon != std::string_view::npos && colon >= 1 && colon <= 19 &&
        message.substr(0, colon).find(' ') == std::string_view::npos) {
      area = std::string(message.substr(0, colon));
    }
  }
  return area;
}

std::string MessageOf(const base::Record& r, std::span<const base::OwnedAttr> extra) {
  std::string msg(r.message);
  for (const auto& a : extra) {
    if (a.key == "error" || a.key == "err") msg += ": " + a.value.Text();
  }
  for (const auto& a : r.attrs) {
    if (a.key == "error" || a.key == "err") msg += ": " + a.value.Text();
  }
  return msg;
}

std::string StackHere() {
  // A few more than kept, since the logging path's own frames are dropped.
  boost::stacktrace::stacktrace st(0, kStackDepth + 16);
  std::string out;
  int kept = 0;
  for (const auto& f : st) {
    if (kept == kStackDepth) break;
    std::string name = f.name();
    if (name.empty() || name.find("boost::stacktrace") != std::string::npos ||
        name.find("tovanel::base::Logger") != std::string::npos ||
        name.find("tovanel::telemetry::LogHandler") != std::string::npos ||
        name.find("tovanel::telemetry::detail::StackHere") != std::string::npos ||
        name.find("tovanel::telemetry::Recover") != std::string::npos || name.find("std::_Function_handler") != std::string::npos ||
        name.find("std::function<") != std::string::npos || name.find("__invoke") != std::string::npos) {
      continue;
    }
    name = FunctionName(name);
    // A build through ccache records sources relative to the build folder
    // ("../../internal/..."); the tree-relative part is what a reader needs.
    std::string file = f.source_file();
    std::string_view rel = file;
    while (rel.starts_with("../") || rel.starts_with("./")) rel.remove_prefix(rel.starts_with("./") ? 2 : 3);
    out += fmt::format("{}()\n\t{}:{}\n", name, rel, f.source_line());
    ++kept;
  }
  return out;
}

}  // namespace detail

LogHandler LogHandler::WithAttrs(std::vector<base::OwnedAttr> more) const {
  LogHandler h = *this;
  for (auto& a : more) h.Attrs.push_back(std::move(a));
  return h;
}

void LogHandler::operator()(const base::Record& r) const {
  if (!C || r.level < base::Level::kError) return;
  std::string_view file = r.source.file_name();
  // The client's own records would report themselves, and a crash logged by
  // Recover is reported as the crash already.
  if (file.ends_with("internal/telemetry/client.cpp") || file.ends_with("internal/telemetry/errors.cpp")) return;
  if (!C->On()) return;  // the stack is not worth taking for nothing
  Report rep;
  rep.Source = "engine";
  rep.Area = detail::AreaOf(file, r.message);
  rep.Type = "log.error";
  rep.Message = detail::MessageOf(r, Attrs);
  rep.Stack = detail::StackHere();
  C->Report(std::move(rep));
}

std::shared_ptr<base::Logger> WrapLogger(const std::shared_ptr<base::Logger>& log, std::shared_ptr<Client> c) {
  return base::LoggerOr(log).WithHandler(LogHandler{std::move(c), {}});
}

httpd::Handler Recover(std::string area, std::function<std::shared_ptr<Client>()> client, httpd::Handler next,
                       std::shared_ptr<base::Logger> log) {
  return [area = std::move(area), client = std::move(client), next = std::move(next), log = std::move(log)](
             httpd::ResponseWriter& w, httpd::Request& r) {
    auto fault = [&](std::string_view what) {
      std::shared_ptr<Client> c = client ? client() : nullptr;
      if (c) c->Report({"engine", area, "panic", std::string(what), detail::StackHere()});
      // The path with a link token cut out: the token opens a phone page.
      base::LoggerOr(log).Error(area + ": handler failed",
                                {{"area", area}, {"path", httpd::LoggedPath(r.Path)}, {"error", what}});
      if (w.Status() != 0) throw httpd::AbortHandler();
      httpd::WriteError(w, "something went wrong in Tovanel: try again", 500);
    };
    try {
      next(w, r);
    } catch (const httpd::AbortHandler&) {
      throw;
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown fault");
    }
  };
}

}  // namespace tovanel::telemetry
