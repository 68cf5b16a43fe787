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

// The files an installation consists of, relative to its prefix.
const std::vector<std::string> kInstalled = {
    "bin/plaze",
    "share/bash-completion/completions/plaze",
    "share/doc/plaze/report.schema.json",
    "share/info/dir",
    "share/info/quorvane.info",
    "share/locale/de/LC_MESSAGES/quorvane.mo",
    "share/locale/fr/LC_MESSAGES/quorvane.mo",
    "share/man/man1/plaze.1",
};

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
    std::vector<std::string> expected;
    for (const std::string &f : kInstalled) expected.push_back(row.prefix.substr(1) + "/" + f);
    EXPECT_EQ(files_under(destdir), expected);
    EXPECT_EQ(files_under(top), kInstalled);
    EXPECT_EQ(th::mode_of(top + "/bin/plaze"), 0755u);
    for (size_t i = 1; i < kInstalled.size(); i++)
      EXPECT_EQ(th::mode_of(top + "/" + kInstalled[i]), 0644u) << kInstalled[i];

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

}  // namespace
