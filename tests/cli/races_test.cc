// Races: plaze is stopped (by the fault shim's pause actions) at each moment
// between examining a name and using it, the test changes the file system
// the way an attacker with write access to the destination directory could,
// and then checks that nothing outside the destination was written,
// chmodded or chowned.  The shim's log of creation modes and attribute calls
// shows that no new file or directory is ever open to group or others before
// its final owner and mode are in place.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

// A file or directory the test owns and watches: nothing plaze does may
// change it.
struct Watched {
  std::string name;
  struct stat before;
};

// The file that some process holds open, made without a name in DIR: a path
// through /proc that reaches it, or "" when there is none.
std::string unnamed_file_in(const std::string &dir) {
  for (const std::string &pid : th::list_dir("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string fds = "/proc/" + pid + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d) continue;
    std::string found;
    while (struct dirent *e = readdir(d)) {
      char target[4096];
      std::string link = fds + "/" + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string t(target, n);
      if (t.rfind(dir + "/#", 0) == 0 && t.find(" (deleted)") != std::string::npos) found = link;
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return "";
}

class Races : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("src"), "new contents\n", 0644);
    th::make_dirs(path("d"));
    th::write_file(path("victim"), "victim\n", 0640);
    th::make_dirs(path("victimdir"), 0751);
    th::set_times(path("victim"), {1000000000, 0}, {1000000000, 0});
  }
  Watched watch(const std::string &rel) { return {rel, th::lstat_of(path(rel))}; }
  void expect_untouched(const Watched &w, const std::string &what) {
    struct stat now = th::lstat_of(path(w.name));
    EXPECT_EQ(now.st_ino, w.before.st_ino) << what << ": " << w.name;
    EXPECT_EQ(now.st_mode, w.before.st_mode) << what << ": " << w.name << " was chmodded";
    EXPECT_EQ(now.st_uid, w.before.st_uid) << what << ": " << w.name << " was chowned";
    EXPECT_EQ(now.st_gid, w.before.st_gid) << what << ": " << w.name << " was chowned";
    EXPECT_EQ(now.st_size, w.before.st_size) << what << ": " << w.name << " was written";
    EXPECT_EQ(now.st_mtim.tv_sec, w.before.st_mtim.tv_sec) << what << ": " << w.name;
    if (S_ISREG(now.st_mode)) {
      EXPECT_EQ(th::read_file(path(w.name)), "victim\n") << what;
    }
  }
  std::string gate() const { return path("gate"); }
  th::RunOptions opts(const std::string &rules, const std::string &log = "") {
    return rel::shim_options(rules, log);
  }
  void plant_link(const std::string &at, const std::string &target) {
    std::string p = path(at);
    if (unlink(p.c_str()) != 0 && errno == EISDIR) rmdir(p.c_str());
    if (rmdir(p.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
      ADD_FAILURE() << strerror(errno);
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << at << ": " << strerror(errno);
  }
};

// Whatever is put under the destination's name while the new file is being
// made (a symbolic link to a victim, or nothing at all) is simply replaced by
// the rename at the switch: it is never followed, and the victim is never
// touched.  A backup made at the switch gets what was under the name then.
TEST_F(Races, NameChangedBeforeTheSwitch) {
  struct Row {
    std::vector<std::string> options;
    const char *target;  // of the planted link, relative to d/; null: the name is removed
    bool needs_root;
    bool fresh;  // no old file: the new one is linked straight to its name
  };
  const Row rows[] = {
      {{}, "../victim", false, false},
      {{}, "../absent", false, false},  // dangling: must not be created either
      {{}, nullptr, false, false},
      {{"-b"}, "../victim", false, false},
      {{"-b"}, nullptr, false, false},
      {{"-b", "-o", "65534", "-m", "4755"}, "../victim", true, false},
      {{}, "../victim", false, true},
      {{"-o", "65534", "-m", "4755"}, "../absent", true, true},
  };
  for (const Row &row : rows) {
    if (row.needs_root && !th::is_root()) continue;
    th::sh("rm -rf '" + path("d") + "' '" + path("absent") + "' && mkdir '" + path("d") + "'");
    if (!row.fresh) th::write_file(path("d/f"), "old\n", 0644);
    Watched victim = watch("victim");
    rel::Pauser pauser(gate(), [&] {
      if (row.target)
        plant_link("d/f", row.target);
      else
        unlink(path("d/f").c_str());
    });
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"src", "d/f"});
    // The switch: the rename of a replacement, the link of a fresh file.
    std::string at = row.fresh ? "link:1" : "rename:1";
    th::RunResult r = run(args, opts(at + ":pause=" + gate()));
    ASSERT_TRUE(pauser.join()) << "never paused";
    std::string what = (row.options.empty() ? "" : row.options[0] + " ") +
                       (row.target ? row.target : "removed") + (row.fresh ? " fresh" : "");
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    expect_untouched(victim, what);
    EXPECT_FALSE(th::exists(path("absent"))) << what;
    EXPECT_EQ(th::read_file(path("d/f")), "new contents\n") << what;
    EXPECT_EQ(th::type_of(path("d/f")), (mode_t)S_IFREG) << what;
    std::vector<std::string> names = th::list_dir(path("d"));
    if (row.options.empty() || row.fresh) {
      EXPECT_EQ(names, std::vector<std::string>{"f"}) << what;
    } else {
      // The backup was linked before the name changed.
      EXPECT_EQ(th::read_file(path("d/f~")), "old\n") << what;
    }
  }
}

// The source replaced between its examination and its open: skipped, and no
// destination is made from the replacement.
TEST_F(Races, SourceReplacedBeforeOpen) {
  th::write_file(path("other"), "other contents\n", 0644);
  rel::Pauser pauser(gate(),
                     [&] { ASSERT_EQ(rename(path("other").c_str(), path("src").c_str()), 0); });
  th::RunResult r = run({"src", "d/f"}, opts("open@src:1:pause=" + gate()));
  ASSERT_TRUE(pauser.join());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: skipping file 'src', as it was replaced while being copied\n");
  EXPECT_FALSE(th::exists(path("d/f")));
}

// The destination's name replaced by a symbolic link (or a hard link to an
// attacker's file) after the data is written and before owner and mode are
// applied: every attribute goes to the staged file through its descriptor,
// the rename then replaces the planted name, and the attacker's file is
// never touched.
TEST_F(Races, NameReplacedBeforeAttributes) {
  struct Row {
    std::vector<std::string> options;
    const char *target;  // null: a hard link to the attacker's file
    bool needs_root;
  };
  const Row rows[] = {
      {{"-m", "4755"}, "../victim", false},
      {{"-p", "-s", "--strip-program=true", "-o", "65534"}, "../victim", true},
      {{"-o", "65534", "-g", "65534"}, "../victim", true},
      {{"-m", "700"}, "../victimdir", false},
      {{"-p", "-m", "750"}, "../victim", false},
      {{"-o", "0", "-g", "0", "-m", "4755"}, nullptr, true},
  };
  for (const Row &row : rows) {
    if (!th::is_root() && row.needs_root) continue;
    const std::string what = row.options[0] + " " + (row.target ? row.target : "hard link");
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    // An old file: the new one is staged under a private name beside it.
    th::write_file(path("d/f"), "old\n", 0644);
    th::write_file(path("evil"), "attacker's program\n", 0755);
    if (th::is_root()) {
      ASSERT_EQ(chown(path("evil").c_str(), 65534, 65534), 0);
    }
    Watched victim = watch("victim"), victimdir = watch("victimdir");
    rel::Pauser pauser(gate(), [&] {
      if (row.target) {
        plant_link("d/f", row.target);
      } else {
        unlink(path("d/f").c_str());
        ASSERT_EQ(link(path("evil").c_str(), path("d/f").c_str()), 0) << strerror(errno);
      }
    });
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"src", "d/f"});
    th::RunResult r = run(args, opts("write@.plaze-stage-:1:after=" + gate()));
    ASSERT_TRUE(pauser.join()) << what << " never paused";
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    expect_untouched(victim, what);
    expect_untouched(victimdir, what);
    EXPECT_EQ(th::read_file(path("evil")), "attacker's program\n") << what;
    EXPECT_EQ(th::mode_of(path("evil")), 0755u) << what << ": the attacker's file was chmodded";
    EXPECT_EQ(th::read_file(path("d/f")), "new contents\n") << what;
  }
}

// Directory mode: the new directory replaced by a symbolic link between its
// creation and its owner and mode change.
// When the new directory cannot be opened without following a link, the
// fall-back by name must not follow the link either.
TEST_F(Races, DirectoryReplacedBeforeModeChange) {
  struct Row {
    std::vector<std::string> options;
    bool needs_root;
  };
  const Row rows[] = {
      {{"-m", "700"}, false},
      {{"-m", "2770", "-o", "65534", "-g", "65534"}, true},
  };
  for (const Row &row : rows) {
    if (row.needs_root && !th::is_root()) continue;
    th::sh("rm -rf '" + path("x") + "'");
    Watched victimdir = watch("victimdir");
    // z is made inside x/y, so the link's target is relative to that.
    rel::Pauser pauser(gate(), [&] { plant_link("x/y/z", "../../victimdir"); });
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("x/y/z");
    th::RunResult r = run(args, opts("mkdir@z:1:after=" + gate()));
    ASSERT_TRUE(pauser.join());
    EXPECT_EQ(r.status, 1) << row.options.size() << " " << r.err;
    expect_untouched(victimdir, "-d " + std::to_string(row.options.size()));
    EXPECT_EQ(th::type_of(path("x/y/z")), (mode_t)S_IFLNK);
  }
}

// No moment at which a new file or directory is open to group or others
// before its final owner and mode: the creation modes and the order of the
// attribute calls, as the shim saw them, and the modes on disk at each step.
TEST_F(Races, NothingIsExposedBeforeItsFinalOwnerAndMode) {
  TH_REQUIRE_ROOT();
  const std::string log = path("log");
  const std::string calls =
      "open:1:count,openat:1:count,mkdir:1:count,fchown:1:count,lchown:1:count,chown:1:count,"
      "fchmod:1:count,chmod:1:count,fsetxattr:1:count,setxattr:1:count";
  struct Row {
    std::vector<std::string> args;
    const char *made;  // the file or directory whose history is checked
    mode_t final_mode;
  };
  const Row rows[] = {
      {{"-o", "65534", "-g", "65534", "-m", "4755", "src", "d/f"}, "d/f", 04755},
      {{"-b", "-o", "65534", "-m", "2775", "src", "d/f"}, "d/f", 02775},
      {{"-D", "-g", "65534", "-m", "664", "src", "d/p/q/f"}, "d/p/q/f", 0664},
      {{"-d", "-o", "65534", "-g", "65534", "-m", "2775", "d/x/y"}, "d/x/y", 02775},
      {{"-d", "-o", "65534", "-m", "777", "d/pub"}, "d/pub", 0777},
  };
  for (const Row &row : rows) {
    th::sh("rm -rf '" + path("d") + "' '" + log + "' && mkdir '" + path("d") + "'");
    th::write_file(path("d/f"), "old\n", 0666);
    const std::string what = row.made;
    const std::string base = std::string(row.made).substr(std::string(row.made).rfind('/') + 1);
    // The mode on disk right after the object was created and right after
    // its owner changed.
    mode_t at_create = 0, at_chown = 07777;
    uid_t owner_at_create = 1;
    bool is_dir = row.args[0] == std::string("-d");
    // A file is made under a name of its own inside a private directory
    // beside its destination, or without a name.
    const std::string made_dir = std::string(row.made).substr(0, std::string(row.made).rfind('/'));
    auto now_made = [&]() -> std::string {
      if (is_dir) return path(row.made);
      for (const std::string &n : th::list_dir(path(made_dir))) {
        if (n.rfind(".plaze-stage-", 0) != 0) continue;
        std::string p = path(made_dir + "/" + n);
        if (th::type_of(p) != S_IFDIR) return p;
        for (const std::string &inner : th::list_dir(p)) return p + "/" + inner;
      }
      // A file made without a name: through the descriptor plaze holds.
      std::string unnamed = unnamed_file_in(path(made_dir));
      return unnamed.empty() ? path(row.made) : unnamed;
    };
    rel::Pauser created(gate(), [&] {
      struct stat st = th::stat_of(now_made());
      at_create = st.st_mode & 07777;
      owner_at_create = st.st_uid;
    });
    rel::Pauser chowned(gate() + "2", [&] { at_chown = th::stat_of(now_made()).st_mode & 07777; });
    // A replacement is created in the private directory by the first open of
    // the name "1"; a fresh file by the first open of "." (made without a name).
    bool fresh = std::string(row.made) == "d/p/q/f";
    std::string rules =
        calls + "," + (is_dir ? "mkdir@" + base : std::string(fresh ? "openat@." : "openat@=1")) +
        ":1:after=" + gate() + ",fchown@" + (is_dir ? base : "file") + ":1:after=" + gate() + "2";
    th::RunResult r = run(row.args, opts(rules, log));
    ASSERT_TRUE(created.join()) << what;
    chowned.join();
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(th::mode_of(path(row.made)), row.final_mode) << what;

    // Made by this process, readable and writable by nobody else.
    EXPECT_EQ(owner_at_create, 0u) << what;
    EXPECT_EQ(at_create & 077, 0u) << what << ": mode " << std::oct << at_create << " when made";
    if (chowned.reached()) {
      EXPECT_EQ(at_chown & 077, 0u) << what << ": mode after the owner change";
    }

    // The shim's record: every creation withholds group and other bits
    // (leading directories are made 0755, which is their final mode), and
    // the final mode comes after the owner.
    bool owner_set = false, mode_set = false;
    for (const rel::LogEntry &e : rel::read_log(log)) {
      const std::string p = e.args.count("path")     ? e.args.at("path")
                            : e.args.count("fdpath") ? e.args.at("fdpath")
                                                     : "";
      const std::string made = row.made;
      bool ours = p == made || p == base || p.find(".plaze-stage-") != std::string::npos ||
                  p == "." || p.find(" (deleted)") != std::string::npos ||
                  (p.size() > made.size() &&
                   p.compare(p.size() - made.size() - 1, std::string::npos, "/" + made) == 0);
      if (e.args.count("mode") && (e.call == "open" || e.call == "openat" || e.call == "mkdir")) {
        mode_t m = strtol(e.args.at("mode").c_str(), nullptr, 8);
        if (ours) {
          EXPECT_EQ(m & 077, 0u) << what << ": " << e.call << " " << p << " mode " << std::oct << m;
        } else {
          EXPECT_TRUE(m == 0755 || (m & 077) == 0) << what << ": " << e.call << " " << p;
        }
      }
      if (!ours) continue;
      if (e.call == "fchown" || e.call == "lchown" || e.call == "chown") {
        EXPECT_FALSE(mode_set) << what << ": owner changed after the final mode";
        owner_set = true;
      }
      if ((e.call == "fchmod" || e.call == "chmod") && e.args.count("mode") &&
          (strtol(e.args.at("mode").c_str(), nullptr, 8) & 077))
        mode_set = true;
    }
    EXPECT_TRUE(mode_set) << what << ": final mode never applied";
    (void)owner_set;
  }
}

}  // namespace
