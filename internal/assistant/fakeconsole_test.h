#pragma once
// For tests: a console double held in a map, whose writes can be made to
// fail one by one.

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/console/convert.h"

namespace tovanel::assistant {

// A console held in a map. Fail decides, per write (numbered from 1), whether
// it fails.
class FakeConsole final : public Console {
 public:
  std::function<base::Error(int n, std::string_view path)> Fail;
  // Paths whose writes the console takes without error and ignores, as it
  // does an unknown model code.
  std::vector<std::string> Ignores;
  // A console that has stopped answering: every read goes unanswered.
  bool Silent = false;

  void Put(const std::string& path, osc::Value v, std::string display = "") {
    std::lock_guard lock(mu_);
    values_[path] = console::Value{std::move(v), std::move(display)};
  }
  std::string At(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = values_.find(path);
    return it == values_.end() ? "(none)" : it->second.String();
  }
  std::vector<std::string> Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  // Every read and write in order: "get /a", "set /a".
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  base::Result<console::Value> Get(const console::Context&, std::string_view path) override {
    std::lock_guard lock(mu_);
    calls_.push_back("get " + std::string(path));
    if (Silent) return std::unexpected(console::ErrNoReply);
    auto it = values_.find(std::string(path));
    if (it == values_.end()) return std::unexpected(console::ErrNoReply);
    return it->second;
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    std::lock_guard lock(mu_);
    ++sets_;
    calls_.push_back("set " + std::string(path));
    if (Fail) {
      if (auto err = Fail(sets_, path)) return std::unexpected(err);
    }
    auto v = console::Convert(value, current.Raw);
    if (!v) return std::unexpected(base::Errorf("{}: {}", path, v.error().Message()));
    if (std::find(Ignores.begin(), Ignores.end(), path) == Ignores.end())
      values_[std::string(path)] = console::Value{*v, ""};
    written_.emplace_back(path);
    return osc::Message{std::string(path), "f", {*v}};
  }
  // Each SetMany's writes, one Set after the other as the default does.
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    {
      std::lock_guard lock(mu_);
      batches_.push_back(writes.size());
    }
    return Console::SetMany(writes);
  }
  // How many writes each SetMany carried, in order.
  std::vector<size_t> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }
  base::Result<osc::Message> Request(const console::Context&, std::string_view, const osc::Message&) override {
    return std::unexpected(console::ErrNoReply);
  }
  bool ReadOnly() const override { return false; }

 private:
  std::mutex mu_;
  std::map<std::string, console::Value> values_;
  std::vector<std::string> written_;
  std::vector<std::string> calls_;
  std::vector<size_t> batches_;
  int sets_ = 0;
};

}  // namespace tovanel::assistant
