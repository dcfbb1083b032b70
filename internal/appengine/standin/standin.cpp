// tovanel-standin: a stand-in for the engine in the supervisor's tests. It
// does what standin.json in its working folder says, read afresh at each
// step, and notes each start in launches.jsonl there:
//
//   {"exit": 1}                       end at once with status 1
//   {"chatter": 10485760}             first write this many bytes of lines on standard error
//   {"say": ["a", "b"]}               then these lines
//   {"serve": true, "port": 8089,     answer on 127.0.0.1:8089: GET /api/health with
//    "health": {...}}                 the "health" object, any other path 404;
//                                     POST /api/mac/startup noted in answers.jsonl
//   {"term": "ignore"}                go on after a stop signal
//   {"term": "rename"}                go on after it, named "webserver" from then on
//
// Without a file it waits for its stop signal; with -version it prints a
// version line as the engine does. The note holds its process
// id, arguments, working folder and the environment variables the app sets.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

volatile sig_atomic_t stopAsked = 0;

void onTermRename(int) { ::prctl(PR_SET_NAME, "webserver", 0, 0, 0); }

nlohmann::json readPlan() {
  std::ifstream in("standin.json");
  if (!in) return nlohmann::json::object();
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

void append(const char* file, const nlohmann::json& j) {
  std::ofstream out(file, std::ios::app);
  out << j.dump() << "\n";
}

void answer(int fd, int status, const std::string& body) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  std::string all = head + body;
  size_t at = 0;
  while (at < all.size()) {
    ssize_t n = ::write(fd, all.data() + at, all.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

void serveOne(int fd) {
  std::string req;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
    headEnd = req.find("\r\n\r\n");
  }
  size_t length = 0;
  std::string lower = req.substr(0, headEnd);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = lower.find("content-length:"); at != std::string::npos)
    length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
  while (req.size() < headEnd + 4 + length) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  std::string line = req.substr(0, req.find("\r\n"));
  nlohmann::json plan = readPlan();
  if (line.rfind("GET /api/health ", 0) == 0) {
    answer(fd, 200, plan.value("health", nlohmann::json::object()).dump());
  } else if (line.rfind("POST /api/mac/startup ", 0) == 0) {
    std::string key;
    if (auto at = lower.find("x-tovanel-app:"); at != std::string::npos) {
      key = req.substr(at + 14, req.find("\r\n", at) - at - 14);
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    }
    append("answers.jsonl", {{"body", req.substr(headEnd + 4)}, {"key", key}});
    answer(fd, 200, R"({"ok":true})");
  } else {
    answer(fd, 404, R"({"error":"not here"})");
  }
}

}  // namespace

int main(int argc, char** argv) {
  extern char** environ;
  if (argc > 1 && std::string(argv[1]) == "-version") {
    std::printf("tovanel 0.4.8 (standin)\n");
    return 0;
  }
  nlohmann::json note = nlohmann::json::object();
  note["pid"] = ::getpid();
  note["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) note["args"].push_back(argv[i]);
  char cwd[4096];
  note["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  nlohmann::json env = nlohmann::json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    std::string name = kv.substr(0, eq);
    if (name.rfind("TOVANEL_", 0) == 0 || name.find("PROXY") != std::string::npos ||
        name.find("proxy") != std::string::npos) {
      env[name] = kv.substr(eq + 1);
    }
  }
  note["env"] = env;
  append("launches.jsonl", note);

  nlohmann::json plan = readPlan();
  std::string chatter;
  const std::string chat = "standin: chatter " + std::string(82, 'x') + "\n";
  for (size_t want = plan.value("chatter", size_t(0)); chatter.size() < want;) chatter += chat;
  chatter.resize(plan.value("chatter", size_t(0)));
  for (const auto& line : plan.value("say", nlohmann::json::array())) chatter += line.get<std::string>() + "\n";
  for (size_t at = 0; at < chatter.size();) {
    ssize_t n = ::write(2, chatter.data() + at, chatter.size() - at);
    if (n <= 0) return 4;
    at += static_cast<size_t>(n);
  }
  if (plan.contains("exit")) return plan["exit"].get<int>();
  std::string term = plan.value("term", "");
  if (term == "ignore") {
    ::signal(SIGTERM, SIG_IGN);
  } else if (term == "rename") {
    ::signal(SIGTERM, onTermRename);
  } else {
    ::signal(SIGTERM, SIG_DFL);  // ends at once, as the engine does soon after
  }

  int listener = -1;
  if (plan.value("serve", false)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(plan.value("port", 8089)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
      std::perror("standin: listen");
      return 3;
    }
  }
  while (!stopAsked) {
    pollfd p{listener, POLLIN, 0};
    int n = ::poll(&p, listener >= 0 ? 1 : 0, 100);
    if (n > 0) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serveOne(fd);
        ::close(fd);
      }
    }
  }
  return 0;
}
