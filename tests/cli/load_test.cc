// Load: thousands of operands in one call, names of the longest length a
// file system allows, names many times PATH_MAX long, hierarchies ten
// thousand levels deep.  None may fail for its size alone, and memory must
// not grow with the number of operands beyond the run's own records.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class Load : public th::CliTest {
 protected:
  void TearDown() override {
    // Trees deeper than PATH_MAX need a remover that walks by descriptor.
    th::sh("rm -rf '" + root + "'", true);
    th::CliTest::TearDown();
  }
  // A run whose standard output is discarded, for its peak memory.
  th::RunResult run_measured(const std::vector<std::string> &args) {
    th::RunOptions quiet;
    quiet.stdout_path = "/dev/null";
    return run(args, quiet);
  }
  // n sources s/0 ... s/n-1, each holding its own number.
  std::vector<std::string> make_sources(int n) {
    th::make_dirs(path("s"));
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
      names.push_back("s/" + std::to_string(i));
      th::write_file(path(names.back()), std::to_string(i) + "\n", 0644);
    }
    return names;
  }
};

// Walks `depth` levels of `component` below `dir` by descriptor and returns
// the mode of the last one, or 0 when a level is missing.
mode_t deep_mode(const std::string &dir, const std::string &component, int depth, uid_t *owner) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; i++) {
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return 0;
  struct stat st;
  mode_t m = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
  if (owner) *owner = st.st_uid;
  close(fd);
  return m;
}

std::string repeat(const std::string &component, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? "/" : "") + component;
  return s;
}

TEST_F(Load, ThousandsOfOperandsInOneCall) {
  std::vector<std::string> args = make_sources(4000);
  args.insert(args.begin(), {"-m", "640", "-b"});
  args.push_back("d");
  th::make_dirs(path("d"));
  th::RunResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names = th::list_dir(path("d"));
  ASSERT_EQ(names.size(), 4000u);
  for (int i = 0; i < 4000; i += 397) {
    EXPECT_EQ(th::read_file(path("d/" + std::to_string(i))), std::to_string(i) + "\n");
    EXPECT_EQ(th::mode_of(path("d/" + std::to_string(i))), 0640u);
  }
  // A second pass backs every one of them up.
  r = run(args);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(th::list_dir(path("d")).size(), 8000u);
  EXPECT_EQ(th::read_file(path("d/3999~")), "3999\n");
}

// The longest name a directory allows: copied, backed up (the backup name is
// cut to fit, ending in '~'), and made as a directory.
TEST_F(Load, NamesOfTheLongestLength) {
  const std::string name(255, 'n');
  th::write_file(path(name), "long\n", 0644);
  th::make_dirs(path("d"));
  th::RunResult r = run({name, "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/" + name)), "long\n");

  for (const char *method : {"simple", "numbered"}) {
    th::write_file(path(name), std::string("again ") + method + "\n", 0644);
    r = run({std::string("--backup=") + method, name, "d"});
    ASSERT_EQ(r.status, 0) << method << ": " << r.err;
    EXPECT_EQ(th::read_file(path("d/" + name)), std::string("again ") + method + "\n");
    // name.~1~ and name~ are both too long: the name is cut to 254 bytes plus '~'.
    EXPECT_EQ(th::read_file(path("d/" + std::string(254, 'n') + "~")),
              method == std::string("simple") ? "long\n" : "again simple\n")
        << method;
  }
  EXPECT_EQ(th::list_dir(path("d")).size(), 2u);

  const std::string dir_name(255, 'm');
  r = run({"-d", "-m", "700", repeat(dir_name, 3)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(deep_mode(root, dir_name, 3, nullptr), 0700u);
}

// Names several times PATH_MAX long, relative and absolute, in directory
// mode: the walk never hands such a name to the system.
TEST_F(Load, NamesSeveralTimesPathMax) {
  const std::string component(200, 'p');
  const int depth = 3 * PATH_MAX / 201 + 1;  // over 3 * PATH_MAX bytes
  std::string rel = repeat(component, depth);
  ASSERT_GT(rel.size(), 3u * PATH_MAX);
  th::RunResult r = run({"-d", "-m", "750", rel, "short"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(deep_mode(root, component, depth, nullptr), 0750u);
  EXPECT_EQ(deep_mode(root, component, depth - 1, nullptr), 0755u);
  EXPECT_EQ(th::mode_of(path("short")), 0750u);

  th::make_dirs(path("abs"));
  r = run({"-d", path("abs") + "/" + rel});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(deep_mode(path("abs"), component, depth, nullptr), 0755u);
}

// Leading directories of a destination several times PATH_MAX long (-D; -T
// so that the name is not examined as a possible target directory first).
// The walk makes every leading directory one component at a time, but the
// copy itself is given the whole name, as every other copy is: a name the
// system cannot open as a whole is reported as such, and nothing is left
// half made.
// (The walk used to stop at PATH_MAX.)
TEST_F(Load, LeadingDirectoriesSeveralTimesPathMax) {
  const std::string component(200, 'q');
  const int depth = 3 * PATH_MAX / 201 + 1;
  th::write_file(path("src"), "deep\n", 0644);
  std::string dest = repeat(component, depth) + "/f";
  // Every leading directory is made and entered through its parent's
  // descriptor, and the file put in place there: no name is too long.
  th::RunResult r = run({"-D", "-T", "-m", "640", "src", dest});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(deep_mode(root, component, depth, nullptr), 0755u);
  EXPECT_EQ(deep_mode(root, component, depth + 1, nullptr), 0u);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; i++) {
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  struct stat st;
  EXPECT_EQ(fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 5);
  close(fd);
}

// Ten thousand levels in one operand, twice: the second run finds every level.
TEST_F(Load, TenThousandLevelsDeep) {
  const int depth = 10000;
  std::string deep = repeat("a", depth);
  th::RunResult r = run({"-d", "-m", "711", deep});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(deep_mode(root, "a", depth, nullptr), 0711u);
  EXPECT_EQ(deep_mode(root, "a", depth - 1, nullptr), 0755u);
  EXPECT_EQ(deep_mode(root, "a", depth + 1, nullptr), 0u);

  r = run({"-d", "-v", "-m", "700", deep + "/b"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, "plaze: creating directory '" + deep + "/b'\n");
  EXPECT_EQ(deep_mode(root, "a", depth, nullptr), 0711u);
}

// Memory stays flat as the operands grow: 5000 operands may cost the run's
// records of what it made, not a buffer or a name per file.
TEST_F(Load, MemoryFlatAsOperandsGrow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer holds freed memory in quarantine";
#endif
  std::vector<std::string> sources = make_sources(5000);
  long rss[2] = {0, 0};
  const int counts[2] = {1000, 5000};
  for (int k = 0; k < 2; k++) {
    std::string dest = "d" + std::to_string(k);
    th::make_dirs(path(dest));
    std::vector<std::string> args(sources.begin(), sources.begin() + counts[k]);
    args.push_back(dest);
    th::RunResult m = run_measured(args);
    ASSERT_EQ(m.status, 0) << m.err.substr(0, 500);
    EXPECT_EQ(th::list_dir(path(dest)).size(), (size_t)counts[k]);
    rss[k] = m.max_rss_kb;
  }
  // 4000 more records of some dozens of bytes each; a 64 KiB buffer kept
  // per file would be 250 MiB.
  EXPECT_LT(rss[1] - rss[0], 3 * 1024) << rss[0] << " KiB vs " << rss[1] << " KiB";

  std::vector<std::string> dirs[2];
  for (int k = 0; k < 2; k++) {
    dirs[k].push_back("-d");
    for (int i = 0; i < counts[k]; i++)
      dirs[k].push_back("m" + std::to_string(k) + "/x/" + std::to_string(i));
    th::RunResult m = run_measured(dirs[k]);
    ASSERT_EQ(m.status, 0) << m.err.substr(0, 500);
    rss[k] = m.max_rss_kb;
  }
  EXPECT_LT(rss[1] - rss[0], 2 * 1024) << "-d: " << rss[0] << " KiB vs " << rss[1] << " KiB";
}

}  // namespace
