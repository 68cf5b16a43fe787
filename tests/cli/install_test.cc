// Installation: a release build configured for a prefix of its own is built
// and installed there (once per test run, reusing the build between runs),
// and the installed binary, manual page, catalogues and completion
// are used from that prefix as a user would.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"

namespace {

const std::string kStage = std::string(PLAZE_BUILD_DIR) + "/install-check";
const std::string kStageBuild = kStage + "/build";
const std::string kPrefix = kStage + "/prefix";

// Whether the staged build links libacl into the program, as its cache says.
bool acl_linked_in() {
  std::string cache = th::read_file(kStageBuild + "/CMakeCache.txt");
  return cache.find("\nACL_STATIC_LIBRARY:FILEPATH=/") != std::string::npos &&
         cache.find("\nPLAZE_STATIC_ACL:BOOL=ON") != std::string::npos;
}

// The licence text of the library linked in, installed beside the notice.
const std::string kSystemLgpl = "/usr/share/common-licenses/LGPL-2.1";

// The files an installation consists of, relative to its prefix.
std::vector<std::string> installed_files() {
  std::vector<std::string> files = {
      "bin/plaze",
      "share/bash-completion/completions/plaze",
      "share/doc/plaze/NOTICE",
      "share/doc/plaze/report.schema.json",
      "share/info/dir",
      "share/info/quorvane.info",
      "share/locale/de/LC_MESSAGES/quorvane.mo",
      "share/locale/fr/LC_MESSAGES/quorvane.mo",
      "share/man/man1/plaze.1",
  };
  if (acl_linked_in() && th::exists(kSystemLgpl)) files.push_back("share/doc/plaze/LGPL-2.1");
  std::sort(files.begin(), files.end());
  return files;
}

th::RunResult cmake(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {}) {
  th::RunOptions opts;
  opts.env = env;
  return th::run_tool(PLAZE_CMAKE_COMMAND, args, opts);
}

// Regular files under `dir`, relative to it, sorted.
std::vector<std::string> files_under(const std::string &dir) {
  th::RunResult r = th::run_tool("find", {dir, "-type", "f", "-printf", "%P\\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = th::lines_of(r.out);
  std::sort(files.begin(), files.end());
  return files;
}

class InstallTest : public ::testing::Test {
 protected:
  // ctest installs the staged build once, before every test here
  // (PLAZE_INSTALL_STAGED is then set); a test process started by hand
  // installs it itself.  The lock, held until the process ends, keeps
  // another process from reinstalling under this one's feet.
  static void SetUpTestSuite() {
    th::make_dirs(kStage);
    lock_fd_ = open((kStage + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
      stage_error_ = "cannot lock " + kStage + ".lock";
      return;
    }
    if (getenv("PLAZE_INSTALL_STAGED")) {
      if (!th::exists(kPrefix + "/bin/plaze")) stage_error_ = "the staged installation is missing";
      return;
    }
    th::RunResult r =
        cmake({"-DPLAZE_SOURCE_DIR=" + std::string(PLAZE_SOURCE_DIR), "-DPLAZE_STAGE=" + kStage,
               "-P", std::string(PLAZE_SOURCE_DIR) + "/tests/support/install_stage.cmake"});
    if (r.status != 0) stage_error_ = "installing failed:\n" + r.out + r.err;
  }

  void SetUp() override {
    ASSERT_EQ(stage_error_, "");
    char tmpl[] = "/tmp/plaze-install.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
  }

  void TearDown() override {
    if (!tmp_.empty()) th::sh("rm -rf '" + tmp_ + "'");
  }

  th::RunResult run_installed(const std::string &locale, const std::vector<std::string> &args) {
    th::RunOptions opts;
    opts.env.push_back("LC_ALL=" + locale);
    opts.cwd = tmp_;
    return th::run_program(kPrefix + "/bin/plaze", args, opts);
  }

  static int lock_fd_;
  static std::string stage_error_;
  std::string tmp_;
};

int InstallTest::lock_fd_ = -1;
std::string InstallTest::stage_error_;

// The installed binary reads the catalogues installed beside it.
TEST_F(InstallTest, InstalledBinaryFindsItsCatalogues) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  struct Row {
    const char *locale;
    std::string err;
    std::string help_start;
  };
  const std::string nb = "\u00a0";
  const Row rows[] = {
      {"C",
       "plaze: missing destination file operand after 'a'\nTry 'plaze --help' for more "
       "information.\n",
       "Usage: plaze "},
      {"de_DE.UTF-8",
       "plaze: fehlender Zieldatei-Operand nach „a“\n„plaze --help“ gibt weitere Informationen "
       "aus.\n",
       "Aufruf: plaze "},
      {"fr_FR.UTF-8",
       "plaze: opérande de fichier de destination manquant après «" + nb + "a" + nb +
           "»\n"
           "Saisissez «" +
           nb + "plaze --help" + nb + "» pour plus d'informations.\n",
       "Utilisation" + nb + ": plaze "},
  };
  for (const Row &row : rows) {
    th::RunResult r = run_installed(row.locale, {"a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    r = run_installed(row.locale, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(row.help_start, 0), 0u) << r.out.substr(0, 80);
  }

  // And it really puts files in place.
  th::write_file(tmp_ + "/src", "data\n");
  th::RunResult r = run_installed("C", {"-m", "640", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(tmp_ + "/dst"), "data\n");
  EXPECT_EQ(th::mode_of(tmp_ + "/dst"), 0640u);
}

// Installed under a prefix given only at install time, while the configured
// catalogue directory has none: the binary finds the catalogues beside its
// own bin directory.
TEST_F(InstallTest, InstalledElsewhereFindsItsCatalogues) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  const std::string prefix = tmp_ + "/elsewhere";
  th::RunResult r = cmake({"--install", kStageBuild, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(th::exists(prefix + "/share/locale/de/LC_MESSAGES/quorvane.mo"));

  // The configured directory is the staged prefix's; hide it for this test
  // (the suite's lock keeps other tests out meanwhile).
  const std::string configured = kPrefix + "/share/locale";
  const std::string hidden = kPrefix + "/share/locale.hidden";
  ASSERT_EQ(rename(configured.c_str(), hidden.c_str()), 0);
  struct Restore {
    const std::string &from, &to;
    ~Restore() { rename(from.c_str(), to.c_str()); }
  } restore{hidden, configured};

  const std::string nb = "\u00a0";
  struct Row {
    const char *locale;
    std::string err;
    std::string help_start;
  };
  const Row rows[] = {
      {"de_DE.UTF-8",
       "plaze: Status von „missing“ kann nicht ermittelt werden: Datei oder Verzeichnis nicht "
       "gefunden\n",
       "Aufruf: plaze "},
      {"fr_FR.UTF-8",
       "plaze: impossible d'obtenir l'état de «" + nb + "missing" + nb +
           "»: Aucun fichier ou dossier de ce type\n",
       "Utilisation" + nb + ": plaze "},
  };
  for (const Row &row : rows) {
    th::RunOptions opts;
    opts.env.push_back(std::string("LC_ALL=") + row.locale);
    opts.cwd = tmp_;
    r = th::run_program(prefix + "/bin/plaze", {"missing", "dst"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    r = th::run_program(prefix + "/bin/plaze", {"--help"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(row.help_start, 0), 0u) << r.out.substr(0, 80);
  }
}

// A staged installation (DESTDIR), for the configured prefix and for another
// one given at install time, holds exactly the expected files with the
// expected modes and contents.
TEST_F(InstallTest, DestdirInstallLaysOutEveryFile) {
  struct Row {
    std::vector<std::string> extra_args;
    std::string prefix;
  };
  const Row rows[] = {
      {{}, kPrefix},
      {{"--prefix", "/opt/plaze"}, "/opt/plaze"},
  };
  for (const Row &row : rows) {
    std::string destdir = tmp_ + "/stage";
    std::vector<std::string> args = {"--install", kStageBuild};
    args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
    th::RunResult r = cmake(args, {"DESTDIR=" + destdir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Nothing outside the prefix.
    std::string top = destdir + row.prefix;
    const std::vector<std::string> installed = installed_files();
    std::vector<std::string> expected;
    for (const std::string &f : installed) expected.push_back(row.prefix.substr(1) + "/" + f);
    EXPECT_EQ(files_under(destdir), expected);
    EXPECT_EQ(files_under(top), installed);
    EXPECT_EQ(th::mode_of(top + "/bin/plaze"), 0755u);
    for (const std::string &f : installed)
      if (f != "bin/plaze") {
        EXPECT_EQ(th::mode_of(top + "/" + f), 0644u) << f;
      }

    EXPECT_EQ(th::read_file(top + "/share/bash-completion/completions/plaze"),
              th::read_file(std::string(PLAZE_SOURCE_DIR) + "/completion/plaze.bash"));
    EXPECT_EQ(th::read_file(top + "/share/doc/plaze/report.schema.json"),
              th::read_file(std::string(PLAZE_SOURCE_DIR) + "/doc/report.schema.json"));
    for (const char *lang : {"de", "fr"}) {
      std::string mo = std::string("/share/locale/") + lang + "/LC_MESSAGES/quorvane.mo";
      EXPECT_EQ(th::read_file(top + mo), th::read_file(kStageBuild + "/locale" + mo.substr(13)))
          << lang;
    }
    th::sh("rm -rf '" + destdir + "'");
  }
}

// man finds the page under the prefix, and the page names the catalogue
// directory that this build uses.
TEST_F(InstallTest, ManPageIsFoundUnderThePrefix) {
  TH_REQUIRE_PROGRAM("man", "man-db");
  th::RunOptions opts;
  // Wide enough that the catalogue path under the prefix (inside the build
  // tree, whose depth varies) is never wrapped or flagged as unadjustable.
  size_t width = std::max<size_t>(100, kPrefix.size() + 80);
  opts.env = {"LC_ALL=C.UTF-8", "MANWIDTH=" + std::to_string(width)};
  th::RunResult r = th::run_tool("man", {"-M", kPrefix + "/share/man", "plaze"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("PLAZE(1)", 0), 0u) << r.out.substr(0, 100);
  EXPECT_NE(r.out.find("\n       " + kPrefix + "/share/locale/*/LC_MESSAGES/quorvane.mo\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("/usr/local/share/locale"), std::string::npos);
}

// info finds the manual under the prefix, by the name the help text gives
// and through the directory entry made at install time.
TEST_F(InstallTest, InfoManualIsFoundUnderThePrefix) {
  TH_REQUIRE_PROGRAM("info", "info");
  th::RunOptions opts;
  opts.env = {"LC_ALL=C.UTF-8", "INFOPATH=" + kPrefix + "/share/info"};
  const std::vector<std::string> asks[] = {
      {"quorvane", "plaze invocation"},  // what the help text says to run
      {"plaze"},                         // the directory entry
  };
  for (const auto &ask : asks) {
    std::vector<std::string> args = ask;
    args.insert(args.end(), {"--output", "-"});
    th::RunResult r = th::run_tool("info", args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("File: quorvane.info,  Node: plaze invocation,", 0), 0u)
        << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\n-n, --dry-run\n"), std::string::npos);
  }
  EXPECT_NE(th::read_file(kPrefix + "/share/info/dir").find("* plaze: (quorvane)plaze invocation."),
            std::string::npos);
}

// bash-completion's on-demand loader finds the completion under the prefix.
TEST_F(InstallTest, CompletionIsLoadedOnDemand) {
  const std::string loader = "/usr/share/bash-completion/bash_completion";
  if (!th::exists(loader)) GTEST_SKIP() << "bash-completion is not installed";
  th::RunOptions opts;
  opts.env = {"XDG_DATA_DIRS=" + kPrefix + "/share", "BASH_COMPLETION_USER_DIR=" + tmp_};
  th::RunResult r = th::run_tool("bash",
                                 {"--norc", "--noprofile", "-c",
                                  "source \"$1\" && __load_completion plaze && complete -p plaze "
                                  "&& shopt -s extdebug && declare -F _plaze",
                                  "bash", loader},
                                 opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // "declare -F" under extdebug tells where the function was defined.
  std::vector<std::string> lines = th::lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "complete -F _plaze plaze");
  std::string file = " " + kPrefix + "/share/bash-completion/completions/plaze";
  EXPECT_EQ(lines[1].rfind("_plaze ", 0), 0u) << lines[1];
  ASSERT_GE(lines[1].size(), file.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - file.size()), file);
}

// The notice of the libraries linked in is installed and says what this
// build did; --version names it exactly when the program contains libacl;
// and the notice's recipe for relinking with another libacl works on this
// build's object files.
TEST_F(InstallTest, LibraryNoticeAndVersion) {
  const std::string notice_file = kPrefix + "/share/doc/plaze/NOTICE";
  std::string notice = th::read_file(notice_file);
  for (const char *text :
       {"libacl", "LGPL-2.1-or-later", "-DPLAZE_STATIC_ACL=OFF", "GCC Runtime Library Exception",
        "/usr/share/doc/plaze/NOTICE", "links the shared libacl of the libacl1"})
    EXPECT_NE(notice.find(text), std::string::npos) << text;

  th::RunResult r = run_installed("C", {"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Among the licence lines, before the author line.
  const std::string mention =
      "It is provided \"as is\", without warranty of any kind.\n\n"
      "This program contains libacl, under the GNU Lesser General Public License,\n"
      "version 2.1 or later.  Its terms, and how to relink the program with another\n"
      "libacl, are in " +
      notice_file + ".\n\nWritten by The plaze developers.\n";
  // Whether the binary really holds libacl's code, whatever the build says.
  th::RunResult ldd = th::run_tool("ldd", {kPrefix + "/bin/plaze"});
  bool shared_acl = ldd.out.find("libacl.so") != std::string::npos;
  ASSERT_EQ(acl_linked_in(), !shared_acl) << ldd.out;
  if (!acl_linked_in()) {
    EXPECT_EQ(r.out.find("libacl"), std::string::npos) << r.out;
    EXPECT_NE(notice.find("This build: the program links the shared libacl"), std::string::npos);
    return;
  }
  ASSERT_GE(r.out.size(), mention.size());
  EXPECT_EQ(r.out.substr(r.out.size() - mention.size()), mention);
  EXPECT_NE(notice.find("This build: the program contains libacl"), std::string::npos);
  if (th::exists(kSystemLgpl)) {
    EXPECT_EQ(th::read_file(kPrefix + "/share/doc/plaze/LGPL-2.1"), th::read_file(kSystemLgpl));
  }

  // The relinking recipe, as the notice gives it, run in the build tree.
  size_t at = notice.find("       g++ -o plaze");
  ASSERT_NE(at, std::string::npos);
  std::string recipe = notice.substr(at, notice.find("\n\n", at) - at);
  std::string cache = th::read_file(kStageBuild + "/CMakeCache.txt");
  const std::string key = "\nACL_STATIC_LIBRARY:FILEPATH=";
  size_t lib = cache.find(key) + key.size();
  std::string acl_archive = cache.substr(lib, cache.find('\n', lib) - lib);
  size_t slot = recipe.find("/path/to/your/libacl.a");
  ASSERT_NE(slot, std::string::npos);
  recipe.replace(slot, 22, acl_archive);
  recipe.replace(recipe.find("-o plaze"), 8, "-o '" + tmp_ + "/relinked'");
  th::RunResult link = th::run_tool("sh", {"-c", "cd '" + kStageBuild + "' && " + recipe});
  ASSERT_EQ(link.status, 0) << recipe << "\n" << link.out << link.err;
  th::RunResult relinked = th::run_program(tmp_ + "/relinked", {"--version"});
  EXPECT_EQ(relinked.status, 0) << relinked.err;
  EXPECT_EQ(relinked.out.rfind("plaze (Yelt quorvane) ", 0), 0u) << relinked.out;
}

// The README's commands, as a newcomer types them, in a fresh clone of the
// source: the plain build puts the program at build/release/plaze, and the
// example script runs.  (The test command runs this suite itself and is
// left out.)
TEST(Readme, CommandsWorkInAFreshClone) {
  TH_REQUIRE_PROGRAM("git", "git");
  std::string readme = th::read_file(std::string(PLAZE_SOURCE_DIR) + "/README.md");
  // The lines of the README's sh blocks.
  std::vector<std::string> commands;
  bool in_block = false;
  for (const std::string &line : th::lines_of(readme)) {
    if (line == "```sh") {
      in_block = true;
    } else if (line == "```") {
      in_block = false;
    } else if (in_block && line.rfind("plaze ", 0) != 0) {
      commands.push_back(line);
    }
  }
  const std::string build =
      "sh scripts/setup-deps.sh && cmake --preset release && cmake --build --preset release "
      "--target plaze";
  ASSERT_EQ(commands,
            (std::vector<std::string>{build, "bash scripts/demo.sh", "bash scripts/test.sh"}));

  char tmpl[] = "/tmp/plaze-readme.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string clone = std::string(tmpl) + "/plaze";
  struct Cleanup {
    std::string dir;
    ~Cleanup() { th::sh("rm -rf '" + dir + "'", true); }
  } cleanup{tmpl};
  th::RunResult r = th::run_tool("git", {"clone", "-q", PLAZE_SOURCE_DIR, clone});
  ASSERT_EQ(r.status, 0) << r.err;

  th::RunOptions opts;
  opts.cwd = clone;
  opts.inherit_env = true;
  opts.env = {"CMAKE_BUILD_PARALLEL_LEVEL=4"};
  r = th::run_tool("sh", {"-c", build}, opts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = th::run_program(clone + "/build/release/plaze", {"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("plaze (Yelt quorvane) ", 0), 0u) << r.out;

  r = th::run_tool("bash", {"scripts/demo.sh"}, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("app.conf"), std::string::npos) << r.out;
}

}  // namespace
