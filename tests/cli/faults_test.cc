// Fault sweeps: every use of every system call on the per-file path is failed
// once, in turn, and each run must end in a state that loses nothing: the
// source untouched, the old destination back or kept as its backup, no stray
// names, one exact diagnostic naming the file that failed, the right status,
// and the other operand still put in place.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

// Errno names the shim understands, with the text the program must print.
std::string err_text(const std::string &name) {
  static const std::map<std::string, int> values = {
      {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EACCES", EACCES}, {"EPERM", EPERM},
      {"EMFILE", EMFILE}, {"EFBIG", EFBIG},     {"EAGAIN", EAGAIN}, {"ECHILD", ECHILD},
      {"EINTR", EINTR},   {"ENOTSUP", ENOTSUP}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS},
      {"ENOENT", ENOENT},
  };
  auto it = values.find(name);
  return it == values.end() ? "" : strerror(it->second);
}

std::string q(const std::string &name) {
  return "'" + name + "'";
}

// What a diagnostic line may say.  `who` tells which name fills the %s:
// the source, the destination, or none.
enum Who { SRC, DST, NONE };
struct Template {
  const char *format;
  Who who;
  bool with_errno;
  bool fails;  // false: a warning after which the operand still counts as done
};
const Template kFileTemplates[] = {
    {"cannot stat %s", SRC, true, true},
    {"cannot stat %s", DST, true, true},
    {"cannot open %s for reading", SRC, true, true},
    {"cannot fstat %s", SRC, true, true},
    {"cannot fstat %s", DST, true, true},
    {"cannot create regular file %s", DST, true, true},
    {"error reading %s", SRC, true, true},
    {"error writing %s", DST, true, true},
    {"cannot lseek %s", SRC, true, true},
    {"cannot lseek %s", DST, true, true},
    {"%s: failed to get extents info", SRC, true, true},
    {"%s: write failed", DST, true, true},
    {"failed to extend %s", DST, true, true},
    {"preserving times for %s", DST, true, false},
    {"setting permissions for %s", DST, true, true},
    {"failed to close %s", SRC, true, true},
    {"failed to close %s", DST, true, true},
    {"cannot backup %s", DST, true, true},
    // Every destination of the sweep is in d.
    {"cannot read directory 'd' to choose a backup name for %s", DST, true, true},
    {"cannot remove %s", DST, true, true},
    {"cannot un-backup %s", DST, true, true},
    {"cannot change ownership of %s", DST, true, true},
    {"cannot change permissions of %s", DST, true, true},
    {"cannot set time stamps for %s", DST, true, true},
    {"fork system call failed", NONE, true, true},
    {"waiting for strip", NONE, true, true},
    {"strip process terminated abnormally for %s", DST, false, true},
    {"the strip program left no regular file of ours for %s", DST, true, true},
    {"cannot synchronize %s", DST, true, true},
};

std::string fill(const Template &t, const std::string &src, const std::string &dst) {
  std::string name = t.who == SRC ? q(src) : q(dst);
  std::string s = t.format;
  size_t at = s.find("%s");
  if (at != std::string::npos && t.who != NONE) s.replace(at, 2, name);
  return "plaze: " + s;
}

struct Scenario {
  const char *name;
  std::vector<std::string> options;
  bool existing;  // the destinations exist before the run
  bool backup;    // -b: the old destinations must survive every failure
  bool sparse;    // sparse sources: the extent map and holes are used
  bool needs_root;
  bool owner;  // -o/-g 65534 and -p: the final file has that owner and the source's times
};

const Scenario kScenarios[] = {
    {"backup_verbose", {"-b", "-v"}, true, true, false, false, false},
    {"replace", {}, true, false, false, false, false},
    {"fresh", {}, false, false, false, false, false},
    {"sparse_backup", {"-b"}, true, true, true, false, false},
    {"owner_times_strip",
     {"-p", "-o", "65534", "-g", "65534", "-s", "--strip-program=true"},
     true,
     false,
     false,
     true,
     true},
};

struct CallFaults {
  const char *call;  // with an optional @filter
  std::vector<std::string> errs;
};
const CallFaults kCalls[] = {
    {"open", {"EIO", "EACCES", "EMFILE"}},
    {"openat", {"EIO"}},
    // Reads of named files: the strip program's messages come through a pipe,
    // read as they arrive, a number of times that varies from run to run.
    {"read@/", {"EIO", "EINTR", "short"}},
    {"write@file", {"ENOSPC", "EIO", "EDQUOT", "EINTR", "short"}},
    {"lseek", {"EIO"}},
    {"ftruncate", {"EIO", "EFBIG"}},
    {"fstat", {"EIO"}},
    {"stat", {"EIO"}},
    {"lstat", {"EIO"}},
    {"fstatat", {"EIO"}},
    {"close", {"EIO"}},
    {"link", {"EIO", "EPERM"}},
    {"rename", {"EIO", "EACCES"}},
    {"unlink", {"EIO", "EACCES"}},
    {"fchmod", {"EIO", "EPERM"}},
    {"chmod", {"EIO"}},
    {"fchown", {"EIO", "EPERM"}},
    {"lchown", {"EIO"}},
    {"chown", {"EIO"}},
    {"mkdir", {"EIO"}},
    {"fork", {"EAGAIN"}},
    {"waitpid", {"ECHILD", "EINTR"}},
    {"ioctl", {"EIO", "ENOTSUP"}},
    // The access lists, as the library writes and reads them.
    {"fsetxattr", {"EIO", "ENOTSUP"}},
    {"fgetxattr", {"EIO"}},
    {"setxattr", {"EIO"}},
    {"futimens", {"EIO", "EPERM"}},
    {"utimensat", {"EIO"}},
};

// Faults that the program must absorb: retried calls, shortened transfers,
// and a file system without access lists.
bool must_succeed(const std::string &call, const std::string &err) {
  if (err == "EINTR" && (call == "read@/" || call == "write@file")) return true;
  if (err == "short") return true;
  if (call == "fsetxattr" && err == "ENOTSUP") return true;
  return false;
}

struct Operand {
  std::string src, dst;
  std::string old_data, new_data;
};

// One swept call of one scenario: each is a test of its own, so that the
// sweep runs in parallel.
struct SweepCase {
  Scenario scenario;
  CallFaults call;
};

class FaultSweepBase : public th::TempDir {
 protected:
  std::string work() const { return path("w"); }
  std::string log() const { return path("log"); }

  std::vector<Operand> ops() const {
    return {{"s1", "d/s1", "old one\n", new_data(1)}, {"s2", "d/s2", "old two\n", new_data(2)}};
  }
  std::string new_data(int i) const {
    std::string s = "new contents " + std::to_string(i) + "\n";
    // More than one transfer buffer, so that a failure can strike mid-file.
    std::string big;
    while (big.size() < 200000) big += s;
    return big;
  }
  std::string sparse_data(int i) const {
    std::string d(3 << 20, '\0');
    std::string head = "head " + std::to_string(i);
    std::string mid = "middle " + std::to_string(i);
    d.replace(0, head.size(), head);
    d.replace(1 << 20, mid.size(), mid);
    return d;  // ends in a hole
  }

  void prepare(const Scenario &s) {
    th::sh("rm -rf '" + work() + "'");
    th::make_dirs(work() + "/d");
    int i = 1;
    for (const Operand &o : ops()) {
      std::string src = work() + "/" + o.src;
      if (s.sparse) {
        std::string d = sparse_data(i);
        th::write_sparse(src, d.size(), {{0, d.substr(0, 16)}, {1 << 20, d.substr(1 << 20, 16)}});
        chmod(src.c_str(), 0644);
      } else {
        th::write_file(src, o.new_data, 0644);
      }
      struct timespec t = {1000000000 + i, 123456789};
      th::set_times(src, t, t);
      if (s.existing) {
        th::write_file(work() + "/" + o.dst, o.old_data, 0644);
        old_inode[o.dst] = th::inode_of(work() + "/" + o.dst);
      }
      i++;
    }
  }
  std::string expected_new(const Scenario &s, int i) const {
    return s.sparse ? sparse_data(i) : new_data(i);
  }

  th::RunOptions base() const {
    th::RunOptions o;
    o.cwd = work();
    return o;
  }
  std::vector<std::string> args(const Scenario &s) const {
    std::vector<std::string> a = s.options;
    for (const Operand &o : ops()) a.push_back(o.src);
    a.push_back("d");
    return a;
  }

  std::map<std::string, ino_t> old_inode;  // of each old destination

  // Checks one run; `what` names the fault for the messages.
  // Tallies of the sweep, printed at the end for the record.
  int injected = 0, absorbed = 0, contained = 0, fatal_runs = 0;

  void check(const Scenario &s, const std::string &call, const std::string &err, long n,
             const th::RunResult &r) {
    const std::string what = std::string(s.name) + " " + call + ":" + std::to_string(n) + ":" + err;
    ASSERT_EQ(r.signal, 0) << what << "\n" << r.err;

    std::string etext = err_text(err);
    std::vector<Operand> operands = ops();
    std::vector<bool> named(operands.size(), false), named_failing(operands.size(), false);
    bool nameless_failure = false, fatal = false, write_error = false;
    for (const std::string &line : th::lines_of(r.err)) {
      bool matched = false;
      // Messages that end the run, or that concern the whole run.
      if (line == "plaze: failed to access " + q("d") + ": " + etext ||
          line == "plaze: target " + q("d") + " is not a directory") {
        fatal = matched = true;
      }
      if (line == "plaze: write error: " + etext || line == "plaze: write error") {
        write_error = matched = true;
      }
      for (size_t i = 0; i < operands.size() && !matched; i++) {
        if (line == "plaze: cannot unlink " + operands[i].dst + ": " + etext) {
          fatal = matched = named[i] = named_failing[i] = true;
          break;
        }
        for (const Template &t : kFileTemplates) {
          std::string base = fill(t, operands[i].src, operands[i].dst);
          // The errno printed is the injected one; an exclusive create that
          // finds the name taken after a failed removal reports EEXIST.
          bool ok = t.with_errno ? (line == base + ": " + etext ||
                                    (t.format == std::string("cannot create regular file %s") &&
                                     line == base + ": " + strerror(EEXIST)))
                                 : line == base;
          if (!ok) continue;
          matched = true;
          if (t.who == NONE) {
            nameless_failure = true;
          } else {
            named[i] = true;
            if (t.fails) named_failing[i] = true;
          }
          break;
        }
      }
      EXPECT_TRUE(matched) << what << ": unexpected diagnostic: " << line << "\nall:\n" << r.err;
    }

    int failed = 0;
    for (size_t i = 0; i < operands.size(); i++) {
      const Operand &o = operands[i];
      const std::string src = work() + "/" + o.src, dst = work() + "/" + o.dst;
      const std::string bak = dst + "~";
      const std::string fresh = expected_new(s, (int)i + 1);
      // The source is never changed.
      EXPECT_EQ(th::read_file(src), fresh) << what;
      EXPECT_EQ(th::mode_of(src), 0644u) << what;
      EXPECT_EQ(th::mtime_of(src).tv_sec, 1000000000 + (long)i + 1) << what;

      bool has_dst = th::exists(dst), has_bak = th::exists(bak);
      std::string data = has_dst ? th::read_file(dst) : "";
      mode_t m = has_dst ? th::mode_of(dst) : 0;
      bool backed_up = s.backup && s.existing;
      bool bak_ok = backed_up ? has_bak && th::read_file(bak) == o.old_data : !has_bak;

      bool ok = has_dst && data == fresh && m == 0755 && bak_ok;
      if (ok && s.owner) {
        ok = th::owner_of(dst) == 65534 && th::group_of(dst) == 65534 &&
             th::mtime_of(dst).tv_sec == 1000000000 + (long)i + 1 &&
             th::mtime_of(dst).tv_nsec == 123456789;
      }
      if (fatal && !named[i]) {
        // The run ended before this operand: nothing of it changed.
        EXPECT_TRUE(s.existing ? has_dst && data == o.old_data && m == 0644 && !has_bak : !has_dst)
            << what << ": " << o.dst;
        continue;
      }
      if (ok) {
        // Everything is in place, but a step failed late (a failed close of
        // a descriptor still counts): the operand is reported as failed.
        if (named_failing[i]) failed++;
        continue;
      }
      failed++;
      EXPECT_TRUE(named_failing[i] || nameless_failure)
          << what << ": " << o.dst << " was not put in place and no message says so:\n"
          << r.err;

      // A failure before the switch leaves the old destination exactly as it
      // was (the same file, contents and mode) and makes no backup; a fresh
      // destination is simply not made.
      bool old_back = s.existing && has_dst && data == o.old_data && m == 0644 && !has_bak &&
                      th::inode_of(dst) == old_inode[o.dst];
      EXPECT_TRUE(s.existing ? old_back : !has_dst)
          << what << ": " << o.dst << " (exists " << has_dst << ", mode " << std::oct << m
          << std::dec << ", " << data.size() << " bytes, backup " << has_bak << ")\n"
          << r.err;
      if (has_dst && !old_back && !(data == fresh && m == 0755)) {
        // A file left unfinished is never open to group or others.
        EXPECT_EQ(m & 077, 0u) << what << ": " << o.dst;
      }
    }

    // One fault fails at most one operand; the other is still put in place.
    if (!fatal) {
      EXPECT_LE(failed, 1) << what << "\n" << r.err;
    }
    injected++;
    if (fatal) {
      fatal_runs++;
    } else if (r.status == 0) {
      absorbed++;
      if (getenv("PLAZE_SWEEP_VERBOSE")) printf("[ absorbed ] %s\n", what.c_str());
    } else {
      contained++;
    }
    if (failed > 0 || write_error || fatal) {
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    }
    if (must_succeed(call, err)) {
      EXPECT_EQ(r.status, 0) << what << ": the fault should have been absorbed\n" << r.err;
      EXPECT_EQ(r.err, "") << what;
    }

    // No temporary or stray names.
    std::set<std::string> allowed = {"s1", "s2", "s1~", "s2~"};
    for (const std::string &name : th::list_dir(work() + "/d"))
      EXPECT_TRUE(allowed.count(name)) << what << ": stray name d/" << name;
    EXPECT_EQ(th::list_dir(work()), (std::vector<std::string>{"d", "s1", "s2"})) << what;
  }
};

class FaultSweepReach : public FaultSweepBase, public ::testing::WithParamInterface<Scenario> {};

// The sweep must reach the calls that every copy makes.
TEST_P(FaultSweepReach, EveryCopyMakesTheSweptCalls) {
  const Scenario &s = GetParam();
  if (s.needs_root && !th::is_root()) GTEST_SKIP() << "needs to run as root";

  prepare(s);
  std::vector<std::string> calls;
  for (const CallFaults &c : kCalls) calls.push_back(c.call);
  std::map<std::string, long> counts = rel::count_calls(args(s), calls, log(), base());
  for (const char *c : {"openat", "read@/", "write@file", "fstat", "close", "fstatat"})
    EXPECT_GT(counts[c], 0) << s.name << ": " << c << " never used";
  // A replacement is renamed over the old file; a fresh file is linked.
  EXPECT_GT(counts[s.existing ? "rename" : "link"], 0) << s.name;
  if (s.sparse) {
    EXPECT_GT(counts["ioctl"], 0) << "the extent map is never asked for";
  }
  if (s.backup) {
    EXPECT_GT(counts["rename"], 0);
  }
  if (s.owner) {
    EXPECT_GT(counts["fork"], 0);
    EXPECT_GT(counts["waitpid"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepReach, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

class FaultSweep : public FaultSweepBase, public ::testing::WithParamInterface<SweepCase> {};

// Every use of one call, failed with each of its errors in turn.
TEST_P(FaultSweep, EveryUseOfTheCall) {
  const Scenario &s = GetParam().scenario;
  const CallFaults &c = GetParam().call;
  if (s.needs_root && !th::is_root()) GTEST_SKIP() << "needs to run as root";

  prepare(s);
  long uses = rel::count_calls(args(s), {c.call}, log(), base())[c.call];
  if (uses == 0) GTEST_SKIP() << s.name << " makes no " << c.call << " call";

  for (const std::string &err : c.errs) {
    for (long n = 1; n <= uses; n++) {
      prepare(s);
      unlink(log().c_str());
      std::string rule = std::string(c.call) + ":" + std::to_string(n) + ":" + err;
      th::RunResult r = th::run_plaze(args(s), rel::shim_options(rule, log(), base()));
      // The same calls come in the same order as in the counting run, so
      // the fault always strikes.
      EXPECT_EQ(rel::read_log(log()).size(), 1u) << s.name << " " << rule << " did not strike";
      check(s, c.call, err, n, r);
      if (HasFatalFailure()) return;
    }
  }
  printf(
      "[ sweep    ] %s %s: %d faults injected: %d absorbed (status 0), %d contained to one "
      "operand, %d ended the run\n",
      s.name, c.call, injected, absorbed, contained, fatal_runs);
}

std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> cases;
  for (const Scenario &s : kScenarios)
    for (const CallFaults &c : kCalls) cases.push_back({s, c});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<SweepCase> &i) {
                           std::string name = std::string(i.param.scenario.name) + "_";
                           for (const char *p = i.param.call.call; *p; p++)
                             name += isalnum((unsigned char)*p) ? *p : '_';
                           return name;
                         });

// Directory mode: the same sweep over the calls that create a hierarchy and
// give its last directory owner and mode, with two operands.
struct DirScenario {
  const char *name;
  std::vector<std::string> options;
  const char *rules;  // rules in force for the whole run, before the swept one
  mode_t final_mode;
  bool owner;  // -o/-g 65534
  bool needs_root;
};

const DirScenario kDirScenarios[] = {
    {"owner", {"-m", "750", "-o", "65534", "-g", "65534"}, "", 0750, true, true},
    {"setgid", {"-v", "-m", "2750"}, "", 02750, false, false},
};

const CallFaults kDirCalls[] = {
    {"open", {"EIO", "EMFILE"}},  {"openat", {"EIO"}}, {"close", {"EIO"}},
    {"mkdir", {"EIO", "ENOSPC"}}, {"chdir", {"EIO"}},  {"fchdir", {"EIO"}},
    {"fstat", {"EIO"}},           {"stat", {"EIO"}},   {"lstat", {"EIO"}},
    {"fchown", {"EPERM"}},        {"chown", {"EIO"}},  {"lchown", {"EIO"}},
    {"fchmod", {"EIO"}},          {"chmod", {"EIO"}},  {"fork", {"EAGAIN"}},
    {"waitpid", {"EINTR"}},
};

class DirFaultSweepBase : public th::TempDir {
 protected:
  std::string work() const { return path("w"); }
  std::string log() const { return path("log"); }
  const std::vector<std::string> operands = {"x/y/z", "w"};

  void prepare() {
    th::sh("rm -rf '" + work() + "'");
    th::make_dirs(work());
  }
};

class DirFaultSweep : public DirFaultSweepBase, public ::testing::WithParamInterface<DirScenario> {
 protected:
  std::vector<std::string> args(const DirScenario &s) const {
    std::vector<std::string> a = {"-d"};
    a.insert(a.end(), s.options.begin(), s.options.end());
    a.insert(a.end(), operands.begin(), operands.end());
    return a;
  }

  void check(const DirScenario &s, const std::string &call, const std::string &what,
             const std::string &err, const th::RunResult &r) {
    ASSERT_EQ(r.signal, 0) << what << "\n" << r.err;
    const std::string etext = err_text(err);
    // A named directory whose mkdir failed (with anything but ENOENT) is
    // reported through the mode change that the walk still attempts on it.
    const std::string perm_text = call == "mkdir" ? strerror(ENOENT) : etext;
    std::vector<bool> named(operands.size(), false);
    for (const std::string &line : th::lines_of(r.err)) {
      bool matched = false;
      for (size_t i = 0; i < operands.size() && !matched; i++) {
        const std::string &op = operands[i];
        // A failed ancestor is named by the part of the operand up to it.
        for (size_t end = 0; end != std::string::npos && !matched;) {
          end = op.find('/', end + 1);
          std::string prefix = op.substr(0, end);
          if (line == "plaze: cannot create directory " + q(prefix) + ": " + etext) matched = true;
        }
        for (const std::string &text : {etext, perm_text}) {
          if (line == "plaze: cannot change permissions of " + q(op) + ": " + text ||
              line == "plaze: cannot change owner and permissions of " + q(op) + ": " + text)
            matched = true;
        }
        if (matched) named[i] = true;
      }
      EXPECT_TRUE(matched) << what << ": unexpected diagnostic: " << line << "\nall:\n" << r.err;
    }

    int failed = 0;
    for (size_t i = 0; i < operands.size(); i++) {
      const std::string dir = work() + "/" + operands[i];
      // Ancestors are plain 0755 directories of the caller.
      for (const std::string &anc : {std::string("x"), std::string("x/y")}) {
        if (operands[i].rfind(anc + "/", 0) != 0 || !th::exists(work() + "/" + anc)) continue;
        EXPECT_EQ(th::type_of(work() + "/" + anc), (mode_t)S_IFDIR) << what;
        EXPECT_EQ(th::mode_of(work() + "/" + anc), 0755u) << what << ": " << anc;
        EXPECT_EQ(th::owner_of(work() + "/" + anc), geteuid()) << what << ": " << anc;
      }
      bool exists = th::exists(dir);
      bool ok = exists && th::type_of(dir) == S_IFDIR && th::mode_of(dir) == s.final_mode &&
                (!s.owner || (th::owner_of(dir) == 65534 && th::group_of(dir) == 65534));
      if (ok) {
        if (named[i]) failed++;
        continue;
      }
      failed++;
      EXPECT_TRUE(named[i]) << what << ": " << operands[i] << " not made and no message says so:\n"
                            << r.err;
      if (exists && s.owner) {
        // Until its final owner and mode are in place nobody else may use it.
        EXPECT_EQ(th::mode_of(dir) & 077, 0u) << what << ": " << operands[i];
      } else if (exists) {
        EXPECT_EQ(th::mode_of(dir) & 022, 0u) << what << ": " << operands[i];
      }
    }
    EXPECT_LE(failed, 1) << what << "\n" << r.err;
    EXPECT_EQ(r.status, failed ? 1 : 0) << what << "\n" << r.err;
    if (s.options[0] == std::string("-v")) {
      // Each announcement names a directory that was made.
      for (const std::string &line : th::lines_of(r.out)) {
        const std::string lead = "plaze: creating directory '";
        ASSERT_EQ(line.rfind(lead, 0), 0u) << what << ": " << line;
        std::string name = line.substr(lead.size(), line.size() - lead.size() - 1);
        EXPECT_TRUE(th::exists(work() + "/" + name)) << what << ": " << line;
      }
    }

    // Nothing but the hierarchy asked for.
    std::vector<std::string> top = th::list_dir(work());
    for (const std::string &name : top)
      EXPECT_TRUE(name == "x" || name == "w") << what << ": " << name;
    if (th::exists(work() + "/x")) {
      std::vector<std::string> in_x = th::list_dir(work() + "/x");
      EXPECT_TRUE(in_x.empty() || in_x == std::vector<std::string>{"y"}) << what;
    }
  }
};

TEST_P(DirFaultSweep, EveryUseOfEveryCall) {
  const DirScenario &s = GetParam();
  if (s.needs_root && !th::is_root()) GTEST_SKIP() << "needs to run as root";
  th::RunOptions base;
  base.cwd = work();

  prepare();
  std::vector<std::string> calls;
  for (const CallFaults &c : kDirCalls) calls.push_back(c.call);
  std::map<std::string, long> counts = rel::count_calls(args(s), calls, log(), base, s.rules);
  for (const char *c : {"mkdir", "openat", "fchmod", "close"})
    EXPECT_GT(counts[c], 0) << s.name << ": " << c << " never used";
  if (s.owner) {
    EXPECT_GT(counts["fchown"], 0);
  }
  if (*s.rules) {
    EXPECT_GT(counts["fork"], 0) << "no child process was made";
  }

  int injected = 0;
  for (const CallFaults &c : kDirCalls) {
    for (const std::string &err : c.errs) {
      for (long n = 1; n <= counts[c.call]; n++) {
        prepare();
        std::string rule = std::string(c.call) + ":" + std::to_string(n) + ":" + err;
        std::string rules = *s.rules ? std::string(s.rules) + "," + rule : rule;
        th::RunResult r = th::run_plaze(args(s), rel::shim_options(rules, "", base));
        check(s, c.call, std::string(s.name) + " " + rule, err, r);
        injected++;
        if (HasFatalFailure()) return;
      }
    }
  }
  printf("[ sweep    ] -d %s: %d faults injected\n", s.name, injected);
}

// The run never changes its working directory: each leading directory is
// made relative to its parent's descriptor, so a later relative operand is
// made where the run started, never inside the previous operand's tree,
// and there is no way back to lose.
TEST_F(DirFaultSweepBase, WorkingDirectoryNeverChanges) {
  prepare();
  th::RunOptions base;
  base.cwd = work();
  th::RunResult r = th::run_plaze({"-d", "x/y/z", "w", "x/v/u"},
                                  rel::shim_options("chdir:1+:count,fchdir:1+:count", log(), base));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rel::read_log(log()).size(), 0u) << th::read_file(log());
  EXPECT_EQ(th::type_of(work() + "/x/y/z"), (mode_t)S_IFDIR);
  EXPECT_EQ(th::type_of(work() + "/x/v/u"), (mode_t)S_IFDIR);
  EXPECT_EQ(th::type_of(work() + "/w"), (mode_t)S_IFDIR);
  EXPECT_FALSE(th::exists(work() + "/x/w"));
  EXPECT_FALSE(th::exists(work() + "/x/y/w"));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DirFaultSweep, ::testing::ValuesIn(kDirScenarios),
                         [](const ::testing::TestParamInfo<DirScenario> &i) {
                           return i.param.name;
                         });

}  // namespace
