#include "reliab_support.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace rel {

th::RunOptions shim_options(const std::string &rules, const std::string &log, th::RunOptions base) {
#ifdef PLAZE_SHIM_FAULT
  base.preload.push_back(PLAZE_SHIM_FAULT);
#endif
  base.env.push_back("PLAZE_FAULT=" + rules);
  if (!log.empty()) base.env.push_back("PLAZE_FAULT_LOG=" + log);
  // Under the sanitizers the shim is loaded ahead of their runtime.
  base.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return base;
}

std::vector<LogEntry> read_log(const std::string &log) {
  std::vector<LogEntry> entries;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    LogEntry e;
    if (!(words >> e.call >> e.n)) continue;
    // The errno text may hold blanks; the arguments are the KEY=VALUE words
    // with the shim's keys.
    static const char *const keys[] = {"path", "path2", "fd",  "flags", "mode",
                                       "uid",  "gid",   "req", "size",  "pid"};
    std::string w;
    while (words >> w) {
      size_t eq = w.find('=');
      bool is_arg = false;
      for (const char *k : keys)
        if (eq != std::string::npos && w.compare(0, eq, k) == 0) is_arg = true;
      // A descriptor's name may hold blanks ("/d/#123 (deleted)" for a file
      // made without a name): its word goes on to the closing parenthesis.
      if (is_arg && w.compare(0, eq, "fd") == 0 && w.find('(') != std::string::npos) {
        std::string more;
        while (w.back() != ')' && words >> more) w += " " + more;
      }
      if (is_arg && w.compare(0, eq, "fd") == 0 && w.back() == ')') {
        // fd=N(NAME): the descriptor and the file it stood for.
        size_t open = w.find('(', eq);
        e.args["fd"] = w.substr(eq + 1, open - eq - 1);
        e.args["fdpath"] = w.substr(open + 1, w.size() - open - 2);
      } else if (is_arg) {
        e.args[w.substr(0, eq)] = w.substr(eq + 1);
      } else
        e.what += (e.what.empty() ? "" : " ") + w;
    }
    entries.push_back(e);
  }
  return entries;
}

std::map<std::string, long> count_calls(const std::vector<std::string> &args,
                                        const std::vector<std::string> &calls,
                                        const std::string &log, th::RunOptions base,
                                        const std::string &rules) {
  unlink(log.c_str());
  std::string all = rules;
  for (const std::string &c : calls) all += (all.empty() ? "" : ",") + c + ":1:count";
  th::run_plaze(args, shim_options(all, log, base));
  std::map<std::string, long> counts;
  for (const std::string &c : calls) counts[c] = 0;
  // A filtered rule logs under the bare call name; with one rule per call
  // name the mapping back is unambiguous.
  std::map<std::string, std::string> by_call;
  for (const std::string &c : calls) by_call[c.substr(0, c.find('@'))] = c;
  for (const LogEntry &e : read_log(log)) {
    if (e.what != "count") continue;
    auto it = by_call.find(e.call);
    if (it != by_call.end() && e.n > counts[it->second]) counts[it->second] = e.n;
  }
  unlink(log.c_str());
  return counts;
}

Pauser::Pauser(std::string path, std::function<void()> act, int timeout_ms)
    : path_(std::move(path)), act_(std::move(act)), timeout_ms_(timeout_ms) {
  unlink(path_.c_str());
  unlink((path_ + ".reached").c_str());
  thread_ = std::thread([this] {
    const std::string reached = path_ + ".reached";
    struct timespec tick = {0, 1000 * 1000};
    for (int i = 0; i < timeout_ms_; i++) {
      if (access(reached.c_str(), F_OK) == 0) {
        act_();
        reached_ = true;
        break;
      }
      nanosleep(&tick, nullptr);
    }
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  });
}

Pauser::~Pauser() {
  join();
}

bool Pauser::join() {
  if (thread_.joinable()) thread_.join();
  return reached_;
}

}  // namespace rel
