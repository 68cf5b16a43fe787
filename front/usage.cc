// The help text and its pieces.
#include "usage.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dirname.h"
#include "error.h"
#include "gettext.h"
#include "version.h"

// Writes to standard error and then returns, so the caller picks the exit status; usage() calls it
// for every nonzero status.
void emit_try_help(void) {
  fprintf(stderr, _("Try '%s --help' for more information.\n"), program_name);
}

// The text opens with its own newline, which sets it apart from the description that usage()
// prints just before it.
void emit_mandatory_arg_note(void) {
  fputs(_("\nMandatory arguments to long options are mandatory for short options too.\n"), stdout);
}

// Prints the trailer of the help. Both branches of the first test begin with a newline, so a blank
// line separates the trailer from the text above whether or not there is a home page.
void emit_ancillary_info(void) {
  // Only the last component is kept: a program started as /opt/bin/tool is called "tool" in the
  // lines below, while the usage lines show program_name in full.
  const char *command = last_component(program_name);
  // Each address is named only when the build has one.
  if (*package_url)
    printf(_("\n%s online help: <%s>\n"), package_full_name, package_url);
  else
    putchar('\n');

  // English speakers read the original texts; everybody else may be reading
  // a translation, and should know where to report a faulty one.
  const char *lc_messages = setlocale(LC_MESSAGES, nullptr);
  // setlocale with a null locale only queries the setting, and it may return null, so the pointer
  // is tested before strncmp reads it. Three characters are compared: en_US and en_GB skip the
  // line, while de_DE prints it.
  if (*translation_url && lc_messages && *lc_messages && strncmp(lc_messages, "en_", 3) != 0)
    printf(_("Report %s translation bugs to <%s>\n"), command, translation_url);

  printf(_("For complete documentation, run: info quorvane '%s invocation'\n"), command);
}

// Both paths end in exit, which the [[noreturn]] declaration depends on. The failure path leaves
// before standard output is given its buffer or any text.
void usage(int status) {
  if (status != EXIT_SUCCESS) {
    emit_try_help();
    exit(status);
  }

  // The whole text goes out in one write at exit, so that a failing
  // standard output is reported with the system's reason: a write that
  // failed halfway leaves only the stream's error flag.
  static char help_buffer[16384];
  // setvbuf has to come before the first output on the stream. The buffer is static because stdio
  // goes on using it until exit has flushed and closed the stream. Help text longer than 16384
  // bytes, translated or not, would go out in more than one write.
  setvbuf(stdout, help_buffer, _IOFBF, sizeof help_buffer);

  // One argument for each of the four forms; a form added to or dropped from the text needs the
  // same change in the argument list.
  printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
           "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
           "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
           "  or:  %s [OPTION]... -d DIRECTORY...\n"),
         program_name, program_name, program_name, program_name);
  // From here on the text goes through fputs, so a percent sign in it is printed as it stands.
  fputs(_("\n"
          "Copy files (often just compiled) into destination locations of your choice.\n"
          "To install a ready-to-use package, use your system's package manager instead.\n"
          "\n"
          "In the first three forms, copy SOURCE to DEST or several SOURCEs into the\n"
          "existing DIRECTORY, setting permission modes and owner/group on the way.\n"
          "In the fourth form, create all components of the given DIRECTORY(ies).\n"),
        stdout);

  emit_mandatory_arg_note();

  // The option list is cut into several messages because gettext looks up each one by its exact
  // text: rewording one piece loses only that piece's translation, and the others still match.
  fputs(_("      --backup[=CONTROL]  make a backup of each existing destination file\n"
          "  -b                  like --backup but does not accept an argument\n"
          "  -c                  (ignored)\n"
          "  -C, --compare       compare each pair of source and destination files, and\n"
          "                        in some cases, do not modify the destination at all\n"
          "  -d, --directory     treat all arguments as directory names; create all\n"
          "                        components of the specified directories\n"),
        stdout);
  fputs(_("  -D                  create all leading components of DEST except the last,\n"
          "                        or all components of the -t DIRECTORY, then copy\n"
          "                        SOURCE to DEST or into DIRECTORY\n"
          "  -g, --group=GROUP   set group ownership, instead of the process's\n"
          "                        current group\n"
          "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
          "  -n, --dry-run       print what would be done, and change nothing\n"
          "  -o, --owner=OWNER   set ownership (super-user only)\n"),
        stdout);
  fputs(_("  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
          "                        to the corresponding destination files\n"
          "  -s, --strip         strip symbol tables\n"
          "      --strip-program=PROGRAM  program used to strip binaries\n"
          "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
          "      --sync          flush each file to storage before it takes its name,\n"
          "                        and its directory after\n"
          "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
          "  -T, --no-target-directory  treat DEST as a normal file\n"
          "  -v, --verbose       print a line for each file copied, backed up or\n"
          "                        removed, and for each directory created\n"),
        stdout);
  fputs(_("      --transaction[=JOURNAL]  stage every operand first, then switch all\n"
          "                        names, or none; JOURNAL is kept until the end\n"
          "      --recover=JOURNAL  complete or roll back an unfinished transaction\n"
          "      --rollback      with --recover, undo a committed transaction\n"),
        stdout);
  fputs(_("      --reflink[=WHEN]  clone each file's data where the file system can:\n"
          "                        WHEN is 'auto' (the default; copy otherwise),\n"
          "                        'always' (fail otherwise) or 'never'\n"),
        stdout);
  // The %s in this text is meant for the reader. It is printed literally because fputs does no
  // formatting; printf would look for an argument that is not there.
  fputs(_("      --validate=COMMAND  run COMMAND on each new file, complete, before it\n"
          "                        takes its name; %s in COMMAND stands for the file;\n"
          "                        unless COMMAND exits with status 0, the old file stays\n"),
        stdout);
  fputs(_("      --report=DEST   write a JSON line for each file and directory to DEST\n"
          "                        (a file, - for standard output, or fd:N)\n"
          "      --uninstall=REPORT  remove what the run of REPORT put in place,\n"
          "                        where it is still as that run left it\n"),
        stdout);
  fputs(_("      --preserve-context  preserve the SELinux security context\n"
          "  -Z, --context[=CTX]  set the SELinux security context of the destination\n"
          "                        file to the default type, or to CTX if given\n"),
        stdout);
  fputs(_("      --help     display this help and exit\n"), stdout);
  fputs(_("      --version  output version information and exit\n"), stdout);

  fputs(_("\n"
          "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
          "The version control method may be selected via the --backup option or through\n"
          "the VERSION_CONTROL environment variable.  Here are the values:\n"
          "\n"),
        stdout);
  // "never" selects simple backups here; the words that turn backups off are "none" and "off".
  fputs(_("  none, off       never make backups (even if --backup is given)\n"
          "  numbered, t     make numbered backups\n"
          "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
          "  simple, never   always make simple backups\n"),
        stdout);

  emit_ancillary_info();
  // The buffered help is flushed by this exit, so leaving by a route that skips stdio cleanup,
  // such as _exit, would lose it.
  exit(status);
}
