// The command line: options, their checks in order, and the run over the operands.
#include "command-line.h"

#include <errno.h>
#include <getopt.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "argmatch.h"
#include "backupfile.h"
#include "closeout.h"
#include "config.h"
#include "copy.h"
#include "cp-hash.h"
#include "dirname.h"
#include "filenamecat.h"
#include "transaction.h"
#include "error.h"
#include "gettext.h"
#include "locale-ready.h"
#include "modechange.h"
#include "dry-run.h"
#include "effects.h"
#include "outcome.h"
#include "quotearg.h"
#include "report.h"
#include "savewd.h"
#include "se-layer.h"
#include "uninstall.h"
#include "version-etc.h"
#include "validate.h"
#include "version.h"
#include "xmalloc.h"

namespace {

// Codes of the long options that have no short letter.
enum {
  PRESERVE_CONTEXT_OPTION = 128,
  STRIP_PROGRAM_OPTION = 129,
  SYNC_OPTION = 130,
  REFLINK_OPTION = 131,
  VALIDATE_OPTION = 132,
  REPORT_OPTION = 140,
  UNINSTALL_OPTION = 141,
  TRANSACTION_OPTION = 160,
  RECOVER_OPTION = 161,
  ROLLBACK_OPTION = 162,
  HELP_OPTION = -130,
  VERSION_OPTION = -131
};

const struct option long_options[] = {
    {"backup", optional_argument, nullptr, 'b'},
    {"compare", no_argument, nullptr, 'C'},
    {"context", optional_argument, nullptr, 'Z'},
    {"directory", no_argument, nullptr, 'd'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"group", required_argument, nullptr, 'g'},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION},
    {"recover", required_argument, nullptr, RECOVER_OPTION},
    {"rollback", no_argument, nullptr, ROLLBACK_OPTION},
    {"reflink", optional_argument, nullptr, REFLINK_OPTION},
    {"report", required_argument, nullptr, REPORT_OPTION},
    {"uninstall", required_argument, nullptr, UNINSTALL_OPTION},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"sync", no_argument, nullptr, SYNC_OPTION},
    {"target-directory", required_argument, nullptr, 't'},
    {"transaction", optional_argument, nullptr, TRANSACTION_OPTION},
    {"validate", required_argument, nullptr, VALIDATE_OPTION},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

const char short_options[] = "bcCsDdg:m:no:pt:TvS:Z";

// What the command line says beyond the front end's settings and the
// engine's option record: read by the checks and the run, then discarded.
struct command_line {
  const char *specified_mode = nullptr;
  bool make_backups = false;
  char *backup_suffix_string = nullptr;
  char *version_control_string = nullptr;
  bool mkdir_and_plaze = false;
  bool dry_run = false;
  const char *target_directory = nullptr;
  int target_errno = 0;  // -t DIR could not be reached (ENOENT, ENOTDIR): -D makes it
  bool no_target_directory = false;
  bool strip_program_specified = false;
  char *scontext = nullptr;
  const char *report_dest = nullptr;  // --report
  const char *uninstall = nullptr;    // --uninstall: the report of the run to undo
  bool transaction = false;           // --transaction
  const char *journal = nullptr;      // its argument
  const char *recover = nullptr;      // --recover
  bool rollback = false;              // --rollback
  int n_files = 0;
  char **file = nullptr;
};

// Program name, locale and text domain, the at-exit stream check, the
// front end's fixed engine configuration in X, and the umask.
void start_up(char *argv0, struct cp_options *x) {
  selinux_enabled = is_selinux_enabled() > 0;

  set_program_name(argv0);
  // Set up when first needed: a run that prints nothing never reads the
  // locale's files.
  locale_prepare(PACKAGE, LOCALEDIR);

  atexit(close_stdin);

  cp_option_init(x);

  owner_name = nullptr;
  group_name = nullptr;
  strip_files = false;
  dir_arg = false;
  // The modes asked for are applied exactly; the caller's mask plays no part.
  caller_umask = umask(0);
}

// -t DIR: DIR must be an existing directory, and the only one.
// A DIR that is missing, or has a file where a leading directory should be,
// may still be made by -D, which can come later: that failure is reported
// after the options, when there is no -D.
void set_target_directory(struct command_line *cl, const char *dir) {
  if (cl->target_directory) error(EXIT_FAILURE, 0, _("multiple target directories specified"));
  struct stat st;
  if (stat(dir, &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      error(EXIT_FAILURE, errno, _("failed to access %s"), quote(dir));
    cl->target_errno = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(dir));
  }
  cl->target_directory = dir;
}

// The security-context options, which only warn where the facility is off.
void context_option(int optc, struct command_line *cl, struct cp_options *x) {
  if (optc == PRESERVE_CONTEXT_OPTION) {
    if (!selinux_enabled) {
      error(0, 0,
            _("WARNING: ignoring --preserve-context; "
              "this kernel is not SELinux-enabled"));
      return;
    }
    x->preserve_security_context = true;
    use_default_selinux_context = false;
    return;
  }
  if (selinux_enabled) {
    use_default_selinux_context = false;
    if (optarg)
      cl->scontext = optarg;
    else
      x->set_security_context = true;
  } else if (optarg)
    error(0, 0, _("warning: ignoring --context; it requires an SELinux-enabled kernel"));
}

// The option parser's own messages are in the locale's language, but a
// correct command line must not pay for setting the locale up: the options
// are read with those messages off, and at the first error the locale is set
// up and the parser runs again from the start, this time printing, up to the
// same error. The first pass has done every option's work up to there; the
// second does none.
[[noreturn]] void report_option_error(int argc, char **argv) {
  locale_ready();
  opterr = 1;
  optind = 0;
  int c;
  do c = getopt_long(argc, argv, short_options, long_options, nullptr);
  while (c != '?' && c != -1);
  usage(EXIT_FAILURE);
}

// The words of --reflink=WHEN and the clone policy of each.
const char *const reflink_args[] = {"always", "auto", "never", nullptr};
const enum Reflink_type reflink_types[] = {REFLINK_ALWAYS, REFLINK_AUTO, REFLINK_NEVER};

// --reflink[=WHEN]: without WHEN, clone where the file system can.
enum Reflink_type reflink_policy(const char *when) {
  if (!when) return REFLINK_AUTO;
  ptrdiff_t i = __xargmatch_internal("--reflink", when, reflink_args,
                                     reinterpret_cast<const char *>(reflink_types),
                                     sizeof reflink_types[0], argmatch_die);
  return i < 0 ? REFLINK_AUTO : reflink_types[i];
}

// Record one option OPTC (with optarg); --help, --version and an unknown
// option end the program.
void handle_option(int optc, struct command_line *cl, struct cp_options *x) {
  switch (optc) {
    case 'b':
      cl->make_backups = true;
      if (optarg) cl->version_control_string = optarg;
      break;
    case 'c':
      break;
    case 'C':
      copy_only_if_needed = true;
      break;
    case 's':
      strip_files = true;
      // The strip child's status must be collectable even when the
      // caller left SIGCHLD ignored.
      signal(SIGCHLD, SIG_DFL);
      break;
    case STRIP_PROGRAM_OPTION:
      strip_program = xstrdup(optarg);
      cl->strip_program_specified = true;
      break;
    case 'd':
      dir_arg = true;
      break;
    case 'D':
      cl->mkdir_and_plaze = true;
      break;
    case 'n':
      cl->dry_run = true;
      break;
    case VALIDATE_OPTION:
      validate_set_command(optarg);
      break;
    case SYNC_OPTION:
      sync_files = true;
      break;
    case TRANSACTION_OPTION:
      cl->transaction = true;
      cl->journal = optarg;
      break;
    case RECOVER_OPTION:
      cl->recover = optarg;
      break;
    case ROLLBACK_OPTION:
      cl->rollback = true;
      break;
    case REFLINK_OPTION:
      x->reflink_mode = reflink_policy(optarg);
      break;
    case 'v':
      x->verbose = true;
      break;
    case 'g':
      group_name = optarg;
      break;
    case 'm':
      cl->specified_mode = optarg;
      break;
    case 'o':
      owner_name = optarg;
      break;
    case 'p':
      x->preserve_timestamps = true;
      break;
    case 'S':
      cl->make_backups = true;
      cl->backup_suffix_string = optarg;
      break;
    case 't':
      set_target_directory(cl, optarg);
      break;
    case 'T':
      cl->no_target_directory = true;
      break;
    case REPORT_OPTION:
      cl->report_dest = optarg;
      break;
    case UNINSTALL_OPTION:
      cl->uninstall = optarg;
      break;
    case PRESERVE_CONTEXT_OPTION:
    case 'Z':
      context_option(optc, cl, x);
      break;
    case HELP_OPTION:
      usage(EXIT_SUCCESS);
    case VERSION_OPTION:
      print_version();
      exit(EXIT_SUCCESS);
    default:
      usage(EXIT_FAILURE);
  }
}

// Every option of ARGV, in order; the operands are left from optind on.
void read_options(int argc, char **argv, struct command_line *cl, struct cp_options *x) {
  cl->backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");
  // An empty suffix in the environment is taken as no suffix given.
  if (cl->backup_suffix_string && !*cl->backup_suffix_string) cl->backup_suffix_string = nullptr;
  int optc;
  opterr = 0;
  while ((optc = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    if (optc == '?') report_option_error(argc, argv);
    handle_option(optc, cl, x);
  }
  if (cl->target_errno && !cl->mkdir_and_plaze)
    error(EXIT_FAILURE, cl->target_errno, _("failed to access %s"), quote(cl->target_directory));
}

// The translated context of the backup method's diagnostics; it is shown only
// when the method's word is wrong, so that only then is it looked up.
const char *backup_type_context(const char *version) {
  bool shown = version && *version &&
               argmatch(version, backup_args, reinterpret_cast<const char *>(backup_types),
                        sizeof backup_types[0]) < 0;
  return shown ? _("backup type") : "backup type";
}

// The checks between options that need no operand: the backup method and
// suffix, and the security context asked for.  Fatal on failure.
void check_options(const struct command_line *cl, struct cp_options *x) {
  if (dir_arg && strip_files)
    error(EXIT_FAILURE, 0, _("the strip option may not be used when creating directories"));
  if (dir_arg && cl->target_directory)
    error(EXIT_FAILURE, 0, _("target directory not allowed when creating directories"));

  // A simple backup name must name another file in the same directory.
  const char *suffix = cl->backup_suffix_string;
  if (cl->make_backups && suffix) {
    if (!*suffix) error(EXIT_FAILURE, 0, _("the backup suffix may not be empty"));
    if (strchr(suffix, '/'))
      error(EXIT_FAILURE, 0, _("the backup suffix %s may not contain '/'"), quote(suffix));
  }
  if (suffix) simple_backup_suffix = xstrdup(suffix);
  const char *version = cl->version_control_string;
  x->backup_type =
      (cl->make_backups ? xget_version(backup_type_context(version), version) : no_backups);

  if (x->preserve_security_context && (x->set_security_context || cl->scontext))
    error(EXIT_FAILURE, 0, _("cannot set target context and preserve it"));
  if (cl->scontext && setfscreatecon(cl->scontext) < 0)
    error(EXIT_FAILURE, errno, _("failed to set default file creation context to %s"),
          quote(cl->scontext));
}

// The operands from OPTIND on: enough of them, and the form they make (a
// last operand that is a directory becomes the target directory).
void check_operands(int argc, char **argv, struct command_line *cl) {
  cl->n_files = argc - optind;
  cl->file = argv + optind;
  int n_files = cl->n_files;
  char **file = cl->file;

  if (n_files <= !(dir_arg || cl->target_directory)) {
    if (n_files <= 0)
      error(0, 0, _("missing file operand"));
    else
      error(0, 0, _("missing destination file operand after %s"), quote(file[0]));
    usage(EXIT_FAILURE);
  }

  if (cl->no_target_directory) {
    if (cl->target_directory)
      error(EXIT_FAILURE, 0,
            _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
    if (n_files > 2) {
      error(0, 0, _("extra operand %s"), quote(file[2]));
      usage(EXIT_FAILURE);
    }
  } else if (!(dir_arg || cl->target_directory)) {
    if (n_files >= 2 && target_directory_operand(file[n_files - 1]))
      cl->target_directory = file[--cl->n_files];
    else if (n_files > 2)
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(file[n_files - 1]));
  }
}

// -m: the modes of files and of directories, and the bits it affects.
void compile_mode(const struct command_line *cl) {
  if (!cl->specified_mode) return;
  struct mode_change *change = mode_compile(cl->specified_mode);
  if (!change) error(EXIT_FAILURE, 0, _("invalid mode %s"), quote(cl->specified_mode));
  mode = mode_adjust(0, false, 0, change, nullptr);
  dir_mode = mode_adjust(0, true, 0, change, &dir_mode_bits);
  free(change);
}

// The options that exclude compare mode, and the warnings about options
// that have no effect.
void check_compare_options(const struct command_line *cl, const struct cp_options *x) {
  if (cl->strip_program_specified && !strip_files)
    error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));

  if (copy_only_if_needed && x->preserve_timestamps) {
    error(0, 0, _("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  if (copy_only_if_needed && strip_files) {
    error(0, 0, _("options --compare (-C) and --strip are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  if (copy_only_if_needed && extra_mode(mode))
    error(0, 0,
          _("the --compare (-C) option is ignored when you specify a mode with "
            "non-permission bits"));
}

// The destinations of the operands (the directories, in directory mode).
std::vector<std::string> destinations(const struct command_line *cl) {
  std::vector<std::string> dests;
  if (dir_arg || !cl->target_directory) {
    for (int i = dir_arg ? 0 : 1; i < (dir_arg ? cl->n_files : 2); i++)
      dests.push_back(cl->file[i]);
    return dests;
  }
  for (int i = 0; i < cl->n_files; i++) {
    char *to = file_name_concat(cl->target_directory, last_component(cl->file[i]), nullptr);
    dests.push_back(to);
    free(to);
  }
  return dests;
}

// --transaction: every operand staged, then all switched, or none.  The
// first failing operand ends the staging: nothing of the run stays.
int run_transaction(const struct command_line *cl, const struct run_settings *rs,
                    struct cp_options *x) {
  if (!transaction_begin(cl->journal, destinations(cl), rs->dir_arg)) return EXIT_FAILURE;
  bool ok = true;
  if (rs->dir_arg) {
    ok = savewd_process_files(cl->n_files, cl->file, process_dir, x) == EXIT_SUCCESS;
  } else {
    hash_init();
    if (!cl->target_directory) {
      ok = cl->mkdir_and_plaze ? plaze_file_in_file_parents(cl->file[0], cl->file[1], x)
                               : put_file_in_file(cl->file[0], cl->file[1], rs, x, &real_effects);
    } else {
      dest_info_init(x);
      for (int i = 0; ok && i < cl->n_files; i++)
        ok = cl->mkdir_and_plaze
                 ? plaze_file_in_dir_parents(cl->file[i], cl->target_directory, x)
                 : put_file_in_dir(cl->file[i], cl->target_directory, rs, x, &real_effects);
    }
  }
  return transaction_end(ok);
}

int run_each_operand(const struct command_line *cl, const struct run_settings *rs,
                     struct cp_options *x);

// Every operand in order, in the form the command line chose, with the
// run's settings RS: EXIT_SUCCESS when each succeeded, else EXIT_FAILURE.  A
// dry run goes the same way with effects that change nothing.
int run_operands(const struct command_line *cl, const struct run_settings *rs,
                 struct cp_options *x) {
  if (cl->transaction && !rs->dry_run) return run_transaction(cl, rs, x);
  // The dry run meets the refusals of a transaction first, as the real run.
  if (cl->transaction && !transaction_could_begin(cl->journal, destinations(cl), rs->dir_arg))
    return EXIT_FAILURE;
  int status = run_each_operand(cl, rs, x);
  if (cl->transaction) {
    std::string journal = transaction_journal_place(cl->journal, destinations(cl), rs->dir_arg);
    printf(_("would switch every destination in one transaction, journal %s\n"),
           quote(journal.c_str()));
  }
  return status;
}

int run_each_operand(const struct command_line *cl, const struct run_settings *rs,
                     struct cp_options *x) {
  const struct effects *fx = rs->dry_run ? &dry_effects : &real_effects;
  if (rs->dry_run && (rs->dir_arg || cl->mkdir_and_plaze))
    return dry_run_operands(cl->n_files, cl->file, cl->target_directory, cl->mkdir_and_plaze, rs,
                            x);
  if (rs->dir_arg) return savewd_process_files(cl->n_files, cl->file, process_dir, x);

  hash_init();
  if (!cl->target_directory) {
    bool ok = cl->mkdir_and_plaze ? put_file_parents(cl->file[0], cl->file[1], rs, x)
                                  : put_file_in_file(cl->file[0], cl->file[1], rs, x, fx);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
  }

  int exit_status = EXIT_SUCCESS;
  dest_info_init(x);
  for (int i = 0; i < cl->n_files; i++) {
    // With -D the target directory and its leading directories are made
    // (or found) on the way to each file, as for one destination.
    bool ok = cl->mkdir_and_plaze ? plaze_file_in_dir_parents(cl->file[i], cl->target_directory, x)
                                  : put_file_in_dir(cl->file[i], cl->target_directory, rs, x, fx);
    if (!ok) exit_status = EXIT_FAILURE;
  }
  return exit_status;
}

// --recover=JOURNAL [--rollback]: repair a transaction, with no operand.
[[noreturn]] void recover_only(int argc, char **argv, const struct command_line *cl,
                               const struct cp_options *x) {
  if (!cl->recover) {
    error(0, 0, _("--rollback requires --recover"));
    usage(EXIT_FAILURE);
  }
  if (optind < argc) {
    error(0, 0, _("extra operand %s"), quote(argv[optind]));
    usage(EXIT_FAILURE);
  }
  exit(transaction_recover(cl->recover, cl->rollback, x->verbose));
}

}  // namespace

void plaze_main(int argc, char **argv) {
  struct command_line cl;
  struct cp_options x;

  start_up(argv[0], &x);
  read_options(argc, argv, &cl, &x);
  if (cl.uninstall) {
    // Undoing a run takes no operand; what is to be undone is in its report.
    if (optind < argc) {
      error(0, 0, _("extra operand %s"), quote(argv[optind]));
      usage(EXIT_FAILURE);
    }
    struct uninstall_plan *plan = uninstall_read(cl.uninstall);
    if (cl.report_dest) report_open(cl.report_dest, cl.dry_run);
    exit(report_finish(uninstall_run(plan, cl.dry_run, x.verbose)));
  }
  if (cl.recover || cl.rollback) recover_only(argc, argv, &cl, &x);
  check_options(&cl, &x);
  check_operands(argc, argv, &cl);
  compile_mode(&cl);
  check_compare_options(&cl, &x);
  get_ids();
  const struct run_settings rs = settings_from_globals(cl.dry_run, x.verbose);
  if (cl.report_dest) {
    report_open(cl.report_dest, cl.dry_run);
    outcome_add_sink(report_outcome, nullptr);
    x.data_tap = report_tap();
  }
  exit(report_finish(run_operands(&cl, &rs, &x)));
}
