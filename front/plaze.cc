// The command line: options, their checks in order, and the run over the operands.
#include "plaze.h"

#include <errno.h>
#include <getopt.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "backupfile.h"
#include "closeout.h"
#include "config.h"
#include "copy.h"
#include "cp-hash.h"
#include "error.h"
#include "gettext.h"
#include "modechange.h"
#include "plaze-dir.h"
#include "plaze.h"
#include "quotearg.h"
#include "savewd.h"
#include "se-layer.h"
#include "version-etc.h"
#include "version.h"
#include "xmalloc.h"

namespace {

// Codes of the long options that have no short letter.
enum {
  // The long-only codes start at 128, above the ASCII letters, so they cannot collide with a short
  // option in the switch that handles both.
  PRESERVE_CONTEXT_OPTION = 128,
  STRIP_PROGRAM_OPTION = 129,
  SYNC_OPTION = 130,
  // Negative codes have to stay clear of -1, which getopt_long returns at the end of the options.
  HELP_OPTION = -130,
  VERSION_OPTION = -131
};

// With a null flag field, getopt_long returns the fourth field, so --strip arrives as 's' and
// shares the case of -s. The zeroed entry ends the table.
const struct option long_options[] = {
    {"backup", optional_argument, nullptr, 'b'},
    {"compare", no_argument, nullptr, 'C'},
    {"context", optional_argument, nullptr, 'Z'},
    {"directory", no_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"sync", no_argument, nullptr, SYNC_OPTION},
    {"target-directory", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Option and usage errors end the program before an operand is touched. After that, a failed
// operand only turns exit_status to EXIT_FAILURE.
void plaze_main(int argc, char **argv) {
  int exit_status = EXIT_SUCCESS;
  const char *specified_mode = nullptr;
  bool make_backups = false;
  char *backup_suffix_string;
  char *version_control_string = nullptr;
  bool mkdir_and_plaze = false;
  struct cp_options x;
  const char *target_directory = nullptr;
  bool no_target_directory = false;
  int n_files;
  char **file;
  bool strip_program_specified = false;
  char *scontext = nullptr;

  // A negative result counts as disabled, like 0. The loop below tests this flag, so it must be
  // set first.
  selinux_enabled = is_selinux_enabled() > 0;

  set_program_name(argv[0]);
  setlocale(LC_ALL, "");
  bindtextdomain(PACKAGE, LOCALEDIR);
  textdomain(PACKAGE);

  atexit(close_stdin);

  // The defaults must be in place before the loop, which writes options straight into x; filling
  // them later would wipe out -v or -p.
  cp_option_init(&x);

  owner_name = nullptr;
  group_name = nullptr;
  strip_files = false;
  dir_arg = false;
  // The modes asked for are applied exactly; the caller's mask plays no part.
  umask(0);

  // Read ahead of the options so that -S replaces the environment's suffix. The variable alone
  // does not turn backups on.
  backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");

  int optc;
  // In the short string b and Z take no colon, so -b and -Z never carry an argument; only
  // --backup=X and --context=X set optarg.
  while ((optc = getopt_long(argc, argv, "bcCsDdg:m:o:pt:TvS:Z", long_options, nullptr)) != -1) {
    switch (optc) {
      case 'b':
        make_backups = true;
        // A bare -b after --backup=X keeps X.
        if (optarg) version_control_string = optarg;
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
        strip_program_specified = true;
        break;
      case 'd':
        dir_arg = true;
        break;
      case 'D':
        mkdir_and_plaze = true;
        break;
      case SYNC_OPTION:
        sync_files = true;
        break;
      case 'v':
        x.verbose = true;
        break;
      case 'g':
        group_name = optarg;
        break;
      case 'm':
        specified_mode = optarg;
        break;
      case 'o':
        owner_name = optarg;
        break;
      case 'p':
        x.preserve_timestamps = true;
        break;
      case 'S':
        make_backups = true;
        backup_suffix_string = optarg;
        break;
      case 't': {
        // Tested before the new argument is examined, so a second -t is refused even when it
        // repeats the first.
        if (target_directory) error(EXIT_FAILURE, 0, _("multiple target directories specified"));
        struct stat st;
        // stat follows symbolic links, so a link to a directory is accepted.
        if (stat(optarg, &st) != 0)
          error(EXIT_FAILURE, errno, _("failed to access %s"), quote(optarg));
        if (!S_ISDIR(st.st_mode))
          error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(optarg));
        target_directory = optarg;
      } break;
      case 'T':
        no_target_directory = true;
        break;
      case PRESERVE_CONTEXT_OPTION:
        // Without SELinux the flag in x stays false, so the conflict check after the loop cannot
        // fire for this option.
        if (!selinux_enabled) {
          error(0, 0,
                _("WARNING: ignoring --preserve-context; "
                  "this kernel is not SELinux-enabled"));
          break;
        }
        x.preserve_security_context = true;
        use_default_selinux_context = false;
        break;
      case 'Z':
        // An explicit context is kept for setfscreatecon after the loop, while a bare -Z only sets
        // a flag for the copy. Without SELinux a bare -Z is dropped silently.
        if (selinux_enabled) {
          use_default_selinux_context = false;
          if (optarg)
            scontext = optarg;
          else
            x.set_security_context = true;
        } else if (optarg)
          error(0, 0, _("warning: ignoring --context; it requires an SELinux-enabled kernel"));
        break;
      case HELP_OPTION:
        usage(EXIT_SUCCESS);
      case VERSION_OPTION:
        version_etc(stdout, "plaze", package_full_name, Version, package_author, nullptr);
        exit(EXIT_SUCCESS);
      default:
        usage(EXIT_FAILURE);
    }
  }

  if (dir_arg && strip_files)
    error(EXIT_FAILURE, 0, _("the strip option may not be used when plazing a directory"));
  if (dir_arg && target_directory)
    error(EXIT_FAILURE, 0, _("target directory not allowed when plazing a directory"));

  if (backup_suffix_string) simple_backup_suffix = xstrdup(backup_suffix_string);
  x.backup_type =
      (make_backups ? xget_version(_("backup type"), version_control_string) : no_backups);

  // Conflicts are checked after the loop, so the order of the options does not matter.
  if (x.preserve_security_context && (x.set_security_context || scontext))
    error(EXIT_FAILURE, 0, _("cannot set target context and preserve it"));
  if (scontext && setfscreatecon(scontext) < 0)
    error(EXIT_FAILURE, errno, _("failed to set default file creation context to %s"),
          quote(scontext));

  n_files = argc - optind;
  file = argv + optind;

  // The negation is 1 when neither -d nor -t was given, so two operands are needed; otherwise it
  // is 0 and one is enough. A single operand fails as 1 <= 1 without -t, but passes with it, since
  // 1 <= 0 is false.
  if (n_files <= !(dir_arg || target_directory)) {
    if (n_files <= 0)
      error(0, 0, _("missing file operand"));
    else
      error(0, 0, _("missing destination file operand after %s"), quote(file[0]));
    usage(EXIT_FAILURE);
  }

  if (no_target_directory) {
    if (target_directory)
      error(EXIT_FAILURE, 0,
            _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
    if (n_files > 2) {
      error(0, 0, _("extra operand %s"), quote(file[2]));
      usage(EXIT_FAILURE);
    }
  } else if (!(dir_arg || target_directory)) {
    // For "a b dir" the count drops from 3 to 2 and dir becomes the target, leaving a and b as
    // sources. With two operands and no directory last, target_directory stays null and the second
    // operand is the destination name.
    if (n_files >= 2 && target_directory_operand(file[n_files - 1]))
      target_directory = file[--n_files];
    else if (n_files > 2)
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(file[n_files - 1]));
  }

  if (specified_mode) {
    struct mode_change *change = mode_compile(specified_mode);
    if (!change) error(EXIT_FAILURE, 0, _("invalid mode %s"), quote(specified_mode));
    // The expression is applied to mode 0 with no mask, so u+rw gives 0600.
    mode = mode_adjust(0, false, 0, change, nullptr);
    // The directory flag matters for X: u=rwX gives 0700 here but 0600 for files.
    dir_mode = mode_adjust(0, true, 0, change, &dir_mode_bits);
    free(change);
  }

  if (strip_program_specified && !strip_files)
    error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));

  if (copy_only_if_needed && x.preserve_timestamps) {
    error(0, 0, _("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  if (copy_only_if_needed && strip_files) {
    error(0, 0, _("options --compare (-C) and --strip are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  // Needs the final mode, so it follows the -m handling. It only warns and the run goes on.
  if (copy_only_if_needed && extra_mode(mode))
    error(0, 0,
          _("the --compare (-C) option is ignored when you specify a mode with "
            "non-permission bits"));

  // Names are resolved once, before the first operand, so an unknown owner or group stops the run
  // with nothing put in place.
  get_ids();

  if (dir_arg)
    exit_status = savewd_process_files(n_files, file, process_dir, &x);
  else {
    hash_init();
    // The checks above leave exactly two operands here, so file[0] and file[1] both exist.
    if (!target_directory) {
      if (!(mkdir_and_plaze ? plaze_file_in_file_parents(file[0], file[1], &x)
                            : plaze_file_in_file(file[0], file[1], &x)))
        exit_status = EXIT_FAILURE;
    } else {
      // One x serves the whole loop, so this is done once, before the first file.
      dest_info_init(&x);
      for (int i = 0; i < n_files; i++)
        if (!plaze_file_in_dir(file[i], target_directory, &x)) exit_status = EXIT_FAILURE;
    }
  }

  exit(exit_status);
}
