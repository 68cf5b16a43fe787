/*
 * Runs programs and functions in child processes, and gives tests a scratch directory, output
 * capture and file helpers. run_program, run_in_child and run_to_exit each build a body for
 * spawn(), which forks, applies the ChildOptions in the child, and in the parent reads both pipes
 * to their end before it waits for the status. mount_fs records its mount points so that
 * TempDir::TearDown can detach them before it removes the tree. Many helpers report a failure to
 * the current test and then return a default value, so callers go on running.
 */
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <set>

#include "error.h"
#include "report_support.h"

namespace th {
namespace {

// Mount points made by mount_fs and not yet detached. Being local to a function, the set is
// created on first use and does not depend on the order of static initialization.
std::set<std::string> &mounts() {
  static std::set<std::string> m;
  return m;
}

void remove_tree(const std::string &name) {
  struct stat st;
  // lstat makes a symbolic link to a directory count as a link, so it is unlinked and its target
  // left alone.
  if (lstat(name.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken the permissions away; without them the directory could not be listed
    // or emptied.
    chmod(name.c_str(), 0700);
    if (DIR *d = opendir(name.c_str())) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      // Closed before the recursion, so no descriptor is held per level.
      closedir(d);
      for (auto &n : names) remove_tree(name + "/" + n);
    }
    rmdir(name.c_str());
  } else {
    unlink(name.c_str());
  }
}

// Waits on both pipes together. Reading one to its end first could hang: the child may block on
// the other pipe once that is full.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        // End of file or a read error retires this pipe, and poll ignores a negative descriptor.
        // End of file comes when the last writer has closed, so a background process that
        // inherited the pipe delays the return.
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

// An unlinked temporary file, open for reading and writing; -1 on failure.
int temp_fd() {
  char name[] = "/tmp/plaze-harness-XXXXXX";
  int fd = mkstemp(name);
  // Without a name, the file disappears with its last descriptor, even when the test crashes.
  if (fd >= 0) unlink(name);
  return fd;
}

// Everything in FD from its start.
std::string read_from_start(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  // Reading by offset works although the writes have left the file position at the end.
  for (off_t off = 0; (n = pread(fd, buf, sizeof buf, off)) > 0; off += n) text.append(buf, n);
  return text;
}

// An unlinked temporary file holding TEXT, read from its start; -1 on failure.
int temp_fd_holding(const std::string &text) {
  int fd = temp_fd();
  if (fd < 0) return -1;
  // The child inherits the file position, so without the seek it would find itself at the end and
  // read nothing.
  if (!write_all(fd, text) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// In a freshly forked child whose set-up failed: say which step, end it.
[[noreturn]] void set_up_failed(const char *step) {
  // Written in pieces with plain write calls, since joining the strings could need malloc. _exit
  // skips the exit handlers and stdio buffers inherited from the test process.
  const char *parts[] = {"test child: cannot ", step, "\n"};
  for (const char *p : parts)
    if (write(2, p, strlen(p)) < 0) break;
  _exit(126);
}

// In a freshly forked child: make TO refer to what FROM does, and drop FROM.
void move_fd(int from, int to) {
  // For equal descriptors dup2 would do nothing and the close would then drop the one that is
  // wanted.
  if (from == to) return;
  // The copy made by dup2 does not carry close-on-exec, so it survives an exec although the
  // original would not.
  if (dup2(from, to) < 0) set_up_failed("redirect a standard descriptor");
  close(from);
}

// Forks; the child sets itself up as OPTS says and leaves with _exit(BODY()).
// Until BODY runs, the child makes only async-signal-safe calls: the test
// process may have other threads (one that holds a lock of malloc, say).
RunResult spawn(const std::function<int()> &body, const ChildOptions &opts) {
  RunResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  int in_fd = -1;
  // The input is a file and not a pipe, so the parent need not feed it while it drains the output,
  // whatever its size.
  if (opts.stdin_data && (in_fd = temp_fd_holding(*opts.stdin_data)) < 0) {
    ADD_FAILURE() << "cannot make the child's standard input: " << strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return r;
  }

  // Nothing this process buffered may be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_fd})
      if (fd >= 0) close(fd);
    return r;
  }
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (in_fd >= 0) {
      move_fd(in_fd, 0);
    } else if (opts.close_stdin) {
      close(0);
    } else {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) set_up_failed("open /dev/null");
      move_fd(fd, 0);
    }
    if (opts.close_stdout) {
      close(1);
    } else if (opts.stdout_broken_pipe) {
      int p[2];
      if (pipe(p) != 0) set_up_failed("make a pipe");
      // With the reading end closed, the first write raises SIGPIPE, or fails with EPIPE when
      // ignore_sigpipe is set.
      close(p[0]);
      move_fd(p[1], 1);
    } else if (!opts.stdout_path.empty()) {
      // Opened before the change of directory and the drop of privileges below, so a relative name
      // counts from the test's working directory. The output goes to that file and r.out stays
      // empty.
      int fd = open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) set_up_failed("open the standard output file");
      move_fd(fd, 1);
    } else if (dup2(out_pipe[1], 1) < 0) {
      set_up_failed("redirect standard output");
    }
    close(out_pipe[1]);
    // From here on a message from set_up_failed lands in r.err; before this it goes to the
    // standard error of the test process.
    move_fd(err_pipe[1], 2);
    if (opts.umask_value) umask(*opts.umask_value);
    // An ignored signal stays ignored across an exec, so both dispositions are set explicitly and
    // do not depend on how the tests were started.
    signal(SIGCHLD, opts.ignore_sigchld ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, opts.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) set_up_failed("change directory");
    // The user id goes last, because changing the groups needs the privilege that setuid gives up.
    if (opts.unprivileged && (setgroups(opts.groups.size(), opts.groups.data()) != 0 ||
                              setgid(65534) != 0 || setuid(65534) != 0))
      set_up_failed("drop privileges");
    _exit(body());
  }
  // The parent must drop its writing ends before drain(), or the pipes would never report end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (in_fd >= 0) close(in_fd);
  // Drained before the wait: a child blocked on a full pipe would never exit.
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  // wait4 reports the resource usage of this child alone, and Linux gives ru_maxrss in kilobytes.
  // Depending on how the child ended, either status or signal is set below and the other keeps its
  // default.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

}  // namespace

void TempDir::SetUp() {
  const char *base = getenv("PLAZE_TEST_TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/plaze-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr) << strerror(errno);
  root = buf.data();
  // Let an unprivileged child reach the tree; tests that need more chown it.
  chmod(root.c_str(), 0755);
}

void TempDir::TearDown() {
  // Mounts under root go first: otherwise remove_tree would empty the mounted file systems and
  // then fail to remove the busy mount points. MNT_DETACH succeeds even while something in there
  // is still open.
  for (auto it = mounts().begin(); it != mounts().end();) {
    if (it->rfind(root, 0) == 0) {
      umount2(it->c_str(), MNT_DETACH);
      it = mounts().erase(it);
    } else {
      ++it;
    }
  }
  if (!root.empty()) remove_tree(root);
}

void InTempDir::SetUp() {
  TempDir::SetUp();
  // Kept as a descriptor, which still leads back if the old directory has been renamed meanwhile.
  saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(saved_cwd_, 0) << strerror(errno);
  ASSERT_EQ(chdir(root.c_str()), 0) << strerror(errno);
}

void InTempDir::TearDown() {
  if (saved_cwd_ >= 0) {
    if (fchdir(saved_cwd_) != 0) ADD_FAILURE() << "cannot return to the old working directory";
    close(saved_cwd_);
    saved_cwd_ = -1;
  }
  // Comes last, so that the process has left the directory before it is removed.
  TempDir::TearDown();
}

// An empty name gives root itself, "a/b" gives root + "/a/b", and an absolute name comes back
// unchanged.
std::string TempDir::path(const std::string &rel) const {
  if (rel.empty()) return root;
  if (rel[0] == '/') return rel;
  return root + "/" + rel;
}

std::string plaze_binary() {
  const char *over = getenv("PLAZE_BINARY_OVERRIDE");
  if (over && *over) return over;
  return PLAZE_BINARY;
}

RunResult run_plaze(const std::vector<std::string> &args, const RunOptions &opts) {
  RunResult r = run_program(plaze_binary(), args, opts);
  keep_report(args, opts.cwd, r);
  return r;
}

// Prepares the environment, argument vector and child options, then has spawn() execute PROGRAM.
// Without inherit_env the environment starts from just PATH and HOME, so results do not depend on
// the caller's settings.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &opts) {
  std::vector<std::string> env_strings;
  if (opts.inherit_env) {
    for (char **e = environ; *e; e++) env_strings.push_back(*e);
  } else {
    const char *path = getenv("PATH");
    env_strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    env_strings.push_back("HOME=/nonexistent");
  }
  bool has_lc_all = false;
  for (auto &e : opts.env) {
    if (e.rfind("LC_ALL=", 0) == 0) has_lc_all = true;
  }
  // Keeps messages untranslated unless the test chooses a locale or takes over the whole
  // environment.
  if (!has_lc_all && !opts.inherit_env) env_strings.push_back("LC_ALL=C");
  for (auto &e : opts.env) {
    // An earlier entry for the same variable is removed so that none occurs twice. The key is
    // compared together with its "=": setting PATH removes "PATH=/bin" but would leave "PATH_X=1".
    std::string key = e.substr(0, e.find('='));
    env_strings.erase(
        std::remove_if(env_strings.begin(), env_strings.end(),
                       [&](const std::string &s) { return s.rfind(key + "=", 0) == 0; }),
        env_strings.end());
    env_strings.push_back(e);
  }
  if (!opts.preload.empty()) {
    // Two libraries a.so and b.so give "LD_PRELOAD=a.so:b.so".
    std::string p = "LD_PRELOAD=";
    for (size_t i = 0; i < opts.preload.size(); i++) p += (i ? ":" : "") + opts.preload[i];
    env_strings.push_back(p);
  }

  // Both pointer arrays are built before the fork, because the child must not allocate. They point
  // into opts, args and env_strings, so env_strings must not change from here on.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(opts.argv0.c_str()));
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  ChildOptions child;
  child.stdin_data = opts.stdin_data;
  child.close_stdin = opts.close_stdin;
  child.close_stdout = opts.close_stdout;
  child.stdout_path = opts.stdout_path;
  child.ignore_sigchld = opts.ignore_sigchld;
  child.cwd = opts.cwd;
  // A fixed default keeps the modes of created files independent of the tester's umask.
  // run_in_child leaves the umask alone unless one is given.
  child.umask_value = opts.umask_value.value_or(022);
  child.unprivileged = opts.unprivileged;
  child.groups = {65534};
  // "getfacl" is looked up along PATH while "/bin/sh" is executed directly. execvpe searches the
  // PATH of the test process, not the one in envp.
  bool search = program.find('/') == std::string::npos;
  return spawn(
      [&] {
        // A pending alarm survives the exec: a program that hangs is ended.
        if (opts.timeout_seconds) alarm(opts.timeout_seconds);
        if (search)
          execvpe(program.c_str(), argv.data(), envp.data());
        else
          execve(program.c_str(), argv.data(), envp.data());
        // Reached when the exec failed; 127 is also the shell's status for a command not found.
        return 127;
      },
      child);
}

// BODY works on a copy of the test's memory, so its changes to variables are not seen by the
// caller. Its result arrives as an exit status, of which 8 bits survive: 256 becomes 0.
RunResult run_in_child(const std::function<int()> &body, const ChildOptions &opts) {
  return spawn(
      [&] {
        set_program_name("plaze");
        int status = body();
        // spawn() ends the child with _exit, which would discard what stdio still holds.
        fflush(stdout);
        fflush(stderr);
        return status;
      },
      opts);
}

RunResult run_to_exit(const std::function<void()> &body, const ChildOptions &opts) {
  return spawn(
      [&] {
        set_program_name("plaze");
        body();
        // Unlike _exit, this runs the exit handlers and flushes stdio. BODY may also call exit
        // itself with another status; status 0 stands for a normal return.
        exit(0);
        return 0;
      },
      opts);
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  // A write may take just part of the data, so the rest is tried again. Empty text succeeds
  // without a call.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

Capture::Capture() {
  // Text buffered earlier has to reach the old descriptors before they are replaced, or it would
  // show up in the capture.
  fflush(stdout);
  fflush(stderr);
  out_fd_ = temp_fd();
  err_fd_ = temp_fd();
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  // The redirection is made on the descriptors, so it also catches direct write calls and the
  // output of child processes.
  dup2(out_fd_, 1);
  dup2(err_fd_, 2);
}

void Capture::finish() {
  // A second call does nothing, which lets the destructor call finish() after the test has done
  // so.
  if (saved_out_ < 0) return;
  // Flushed while the redirection still stands, so that buffered text ends up in the capture.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  saved_out_ = saved_err_ = -1;
  out = read_from_start(out_fd_);
  err = read_from_start(err_fd_);
  close(out_fd_);
  close(err_fd_);
}

Capture::~Capture() {
  finish();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The newline at the end does not start another line: "a\n\nb\n" gives "a", "" and "b". Text
  // without a final newline still yields its last line.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string CliTest::script(const std::string &name, const std::string &body) const {
  std::string p = path(name);
  write_file(p, "#!/bin/sh\n" + body + "\n", 0755);
  return p;
}

RunOptions CliTest::unprivileged_in(const std::string &rel) const {
  RunOptions opts;
  opts.unprivileged = true;
  opts.cwd = path(rel);
  return opts;
}

RunResult CliTest::run(const std::vector<std::string> &args, RunOptions opts) const {
  // OPTS is a copy, so filling in the default directory does not alter the caller's record.
  if (opts.cwd.empty()) opts.cwd = root;
  return run_plaze(args, opts);
}

RunResult sh(const std::string &command, bool may_fail) {
  RunOptions o;
  o.inherit_env = true;
  RunResult r = run_program("/bin/sh", {"-c", command}, o);
  if (!may_fail) {
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  return r;
}

bool is_root() {
  return geteuid() == 0;
}

void write_file(const std::string &name, const std::string &contents, mode_t mode) {
  // Created with owner access so that it can be written even when MODE is read-only in the end.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << name << ": " << strerror(errno);
  size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = write(fd, contents.data() + off, contents.size() - off);
    ASSERT_GT(n, 0) << name << ": " << strerror(errno);
    off += n;
  }
  // Set after the writes, because writing can clear the set-user-ID bit, and with fchmod, which
  // the umask does not affect.
  ASSERT_EQ(fchmod(fd, mode), 0);
  ASSERT_EQ(close(fd), 0);
}

std::string read_file(const std::string &name) {
  std::string s;
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << name << ": " << strerror(errno);
    return s;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
  close(fd);
  return s;
}

bool exists(const std::string &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

struct stat lstat_of(const std::string &name) {
  struct stat st;
  // After a failure the caller gets a zeroed record, so the accessors below return 0 and the test
  // carries on with a failure noted.
  memset(&st, 0, sizeof st);
  if (lstat(name.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << name << ": " << strerror(errno);
  return st;
}

struct stat stat_of(const std::string &name) {
  struct stat st;
  memset(&st, 0, sizeof st);
  // Follows symbolic links, in contrast to lstat_of.
  if (stat(name.c_str(), &st) != 0) ADD_FAILURE() << "stat " << name << ": " << strerror(errno);
  return st;
}

mode_t mode_of(const std::string &name) {
  // Keeps the permission, set-ID and sticky bits: 0104755 gives 04755.
  return lstat_of(name).st_mode & 07777;
}
mode_t type_of(const std::string &name) {
  return lstat_of(name).st_mode & S_IFMT;
}
uid_t owner_of(const std::string &name) {
  return lstat_of(name).st_uid;
}
gid_t group_of(const std::string &name) {
  return lstat_of(name).st_gid;
}
ino_t inode_of(const std::string &name) {
  return lstat_of(name).st_ino;
}
blkcnt_t blocks_of(const std::string &name) {
  // Counted in units of 512 bytes on Linux, so a file with holes shows fewer than its size
  // suggests.
  return lstat_of(name).st_blocks;
}
struct timespec mtime_of(const std::string &name) {
  return lstat_of(name).st_mtim;
}
struct timespec atime_of(const std::string &name) {
  return lstat_of(name).st_atim;
}

void set_times(const std::string &name, struct timespec atime, struct timespec mtime) {
  struct timespec ts[2] = {atime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << strerror(errno);
}

void make_dirs(const std::string &name, mode_t mode) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a" first and then, with pos at
    // npos, "/a/b". Directories that exist already are accepted.
    pos = name.find('/', pos + 1);
    cur = name.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdir " << cur << ": " << strerror(errno);
      return;
    }
  }
}

std::vector<std::string> list_dir(const std::string &name) {
  std::vector<std::string> names;
  DIR *d = opendir(name.c_str());
  if (!d) {
    ADD_FAILURE() << "opendir " << name << ": " << strerror(errno);
    return names;
  }
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void chown_tree(const std::string &name, uid_t uid, gid_t gid) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return;
  // Changes a symbolic link itself and not its target, and the recursion does not follow links
  // either.
  lchown(name.c_str(), uid, gid);
  if (S_ISDIR(st.st_mode)) {
    for (auto &n : list_dir(name)) chown_tree(name + "/" + n, uid, gid);
  }
}

void write_sparse(const std::string &name, off_t size,
                  const std::vector<std::pair<off_t, std::string>> &chunks) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (auto &c : chunks) {
    ASSERT_EQ(pwrite(fd, c.second.data(), c.second.size(), c.first), (ssize_t)c.second.size());
  }
  // Sets the final size and leaves a hole after the last chunk: a chunk "x" at 65536 in a file of
  // 1048576 bytes has holes on both sides.
  ASSERT_EQ(ftruncate(fd, size), 0);
  // Makes the file system allocate the blocks now, so that block counts and extent maps read
  // afterwards are settled.
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(close(fd), 0);
}

bool mount_tmpfs(const std::string &dir, const std::string &size,
                 const std::string &extra_options) {
  std::string opts = "size=" + size + ",mode=0755";
  if (!extra_options.empty()) opts += "," + extra_options;
  return mount_fs("tmpfs", dir, opts);
}

bool mount_fs(const std::string &type, const std::string &dir, const std::string &options) {
  // Returns false without failing the test, which leaves it to the caller to skip when mounting is
  // impossible.
  if (!is_root()) return false;
  // The result is ignored because the directory may exist already; if it is missing after all, the
  // mount fails.
  mkdir(dir.c_str(), 0755);
  if (mount(type.c_str(), dir.c_str(), type.c_str(), 0,
            options.empty() ? nullptr : options.c_str()) != 0)
    return false;
  mounts().insert(dir);
  return true;
}

void unmount(const std::string &dir) {
  umount2(dir.c_str(), MNT_DETACH);
  mounts().erase(dir);
}

}  // namespace th
