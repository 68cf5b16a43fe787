// Translated messages, help and quotation marks, run for real in German and
// French.  The binary under test is the build-tree twin of plaze that reads
// the catalogues just compiled into the build directory.
#include <errno.h>
#include <libintl.h>
#include <stdio.h>
#include <locale.h>
#include <string.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"

namespace {

// The no-break space is named because in a literal it looks just like an ordinary space. It is two
// bytes in UTF-8, and the tests compare output byte for byte, so a plain space in its place would
// fail.
const std::string kNbsp = "\u00a0";

// The system's text for `errnum` as the C library gives it in `locale`.
std::string sys_text(int errnum, const std::string &locale) {
  // newlocale returns null when the locale is not installed. The check records that as a failure,
  // and the early return keeps the null handle away from strerror_l.
  locale_t l = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
  EXPECT_NE(l, nullptr) << locale;
  if (!l) return "";
  // The text is copied into a string while the locale object still exists, so what is returned
  // does not depend on the object freed next.
  std::string s = strerror_l(errnum, l);
  freelocale(l);
  return s;
}

// Counts code points, not bytes: continuation bytes have the form 10xxxxxx and are skipped, so "ü"
// (C3 BC) counts as one. The result equals the screen width only for text without combining or
// double-width characters. Malformed UTF-8 is not detected.
size_t columns(const std::string &utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// Long option names anywhere, and short options that begin a line.
std::set<std::string> option_names(const std::string &help) {
  std::set<std::string> names;
  // The match stops at the first character that is neither a lower-case letter nor a hyphen, so
  // "--strip-program=PROG" yields "--strip-program". Mentions in running text count as well, and
  // the set folds repeats into one.
  std::regex long_opt("--[a-z][a-z-]*");
  // The iterator refers to both the text and the regex without copying them, so long_opt must be a
  // named object that outlives the loop, not a temporary.
  for (auto it = std::sregex_iterator(help.begin(), help.end(), long_opt);
       it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  // Exactly two spaces of indent and a comma or space after the letter are required, so a hyphen
  // inside translated prose is not taken for an option. The help is split into lines first, so
  // that ^ means the start of a help line.
  std::regex short_opt("^  (-[A-Za-z])[, ]");
  for (const std::string &line : th::lines_of(help)) {
    std::smatch m;
    // Group 1 holds only the hyphen and the letter: a line starting "  -b, " adds "-b", without
    // the indent or the comma.
    if (std::regex_search(line, m, short_opt)) names.insert(m[1]);
  }
  return names;
}

class I18nTest : public th::TempDir {
 protected:
  // LC_ALL outranks LANG and the single LC_* variables, so one setting selects both the messages
  // and the character encoding. Running inside the temporary directory lets tests pass short
  // relative names, which then appear in the expected messages exactly as typed.
  th::RunResult run_in(const std::string &locale, const std::vector<std::string> &args) {
    th::RunOptions opts;
    opts.env.push_back("LC_ALL=" + locale);
    opts.cwd = root;
    return th::run_program(PLAZE_L10N_BINARY, args, opts);
  }
};

// Fatal diagnostics and usage errors; `errnum`, when set, is the system
// text that ends the first line (in the locale's language).
TEST_F(I18nTest, DiagnosticsAreTranslated) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  // With errnum 0, err is the complete expected standard error and after_errno is not used.
  // Otherwise err stops just before the system's text, and after_errno supplies what follows it.
  struct Row {
    const char *locale;
    std::vector<std::string> args;
    std::string err;
    int errnum;
    std::string after_errno;
  };
  const std::string de_hint = "„plaze --help“ gibt weitere Informationen aus.\n";
  const std::string fr_hint =
      "Saisissez «" + kNbsp + "plaze --help" + kNbsp + "» pour plus d'informations.\n";
  const std::string de_valid =
      "Gültige Argumente sind:\n"
      "  - „none“, „off“\n"
      "  - „simple“, „never“\n"
      "  - „existing“, „nil“\n"
      "  - „numbered“, „t“\n";
  // Puts a name between French marks with a no-break space on the inner side of both. The lambda
  // needs no capture because kNbsp is at namespace scope.
  auto fq = [](const std::string &s) { return "«" + kNbsp + s + kNbsp + "»"; };
  const std::string fr_valid = "Les arguments valides sont" + kNbsp +
                               ":\n"
                               "  - " +
                               fq("none") + ", " + fq("off") +
                               "\n"
                               "  - " +
                               fq("simple") + ", " + fq("never") +
                               "\n"
                               "  - " +
                               fq("existing") + ", " + fq("nil") +
                               "\n"
                               "  - " +
                               fq("numbered") + ", " + fq("t") + "\n";
  // The test creates none of the files named here, so the argument errors must be found before a
  // source is opened, or a message about a missing file would come instead. Rows that add the
  // --help hint are usage errors; a bad mode, user or group, an inaccessible target directory and
  // -t together with -d end without it.
  const Row rows[] = {
      {"de_DE.UTF-8", {"a"}, "plaze: fehlender Zieldatei-Operand nach „a“\n" + de_hint, 0, ""},
      {"fr_FR.UTF-8",
       {"a"},
       "plaze: opérande de fichier de destination manquant après " + fq("a") + "\n" + fr_hint,
       0,
       ""},
      {"de_DE.UTF-8", {}, "plaze: fehlender Dateioperand\n" + de_hint, 0, ""},
      {"fr_FR.UTF-8", {}, "plaze: opérande de fichier manquant\n" + fr_hint, 0, ""},
      {"de_DE.UTF-8",
       {"-t", "missing", "a"},
       "plaze: Zugriff auf „missing“ fehlgeschlagen: ",
       ENOENT,
       "\n"},
      {"fr_FR.UTF-8",
       {"-t", "missing", "a"},
       "plaze: échec de l'accès à " + fq("missing") + ": ",
       ENOENT,
       "\n"},
      {"de_DE.UTF-8",
       {"--backup=foo", "a", "b"},
       "plaze: ungültiges Argument „foo“ für „Sicherungsart“\n" + de_valid + de_hint,
       0,
       ""},
      {"fr_FR.UTF-8",
       {"--backup=foo", "a", "b"},
       "plaze: argument " + fq("foo") + " invalide pour " + fq("type de sauvegarde") + "\n" +
           fr_valid + fr_hint,
       0,
       ""},
      {"de_DE.UTF-8",
       {"-C", "-p", "a", "b"},
       "plaze: die Optionen --compare (-C) und --preserve-timestamps schließen einander aus\n" +
           de_hint,
       0,
       ""},
      {"fr_FR.UTF-8",
       {"-C", "-s", "a", "b"},
       "plaze: les options --compare (-C) et --strip sont mutuellement exclusives\n" + fr_hint,
       0,
       ""},
      {"de_DE.UTF-8", {"-m", "u+q", "a", "b"}, "plaze: ungültiger Modus „u+q“\n", 0, ""},
      {"fr_FR.UTF-8", {"-m", "u+q", "a", "b"}, "plaze: mode " + fq("u+q") + " invalide\n", 0, ""},
      {"de_DE.UTF-8",
       {"-o", "no-such-user-plaze", "a", "b"},
       "plaze: ungültiger Benutzer „no-such-user-plaze“\n",
       0,
       ""},
      {"fr_FR.UTF-8",
       {"-g", "no-such-group-plaze", "a", "b"},
       "plaze: groupe " + fq("no-such-group-plaze") + " invalide\n",
       0,
       ""},
      {"de_DE.UTF-8", {"-T", "a", "b", "c"}, "plaze: zusätzlicher Operand „c“\n" + de_hint, 0, ""},
      {"fr_FR.UTF-8",
       {"-d", "-t", ".", "x"},
       "plaze: répertoire cible interdit lors de la création de répertoires\n",
       0,
       ""},
  };
  for (const Row &row : rows) {
    std::string expected = row.err;
    // The system's text is asked for at run time, so the wording of the installed C library does
    // not matter. For "-t missing a" in German, the result is the „missing“ prefix, the German
    // text for ENOENT and a newline.
    if (row.errnum) expected += sys_text(row.errnum, row.locale) + row.after_errno;
    th::RunResult r = run_in(row.locale, row.args);
    EXPECT_EQ(r.status, 1) << row.locale << " " << row.err;
    // Comparing the whole of standard error also catches a message printed twice, a hint that
    // should not be there, or a leftover English line.
    EXPECT_EQ(r.err, expected) << row.locale;
    EXPECT_EQ(r.out, "") << row.locale;
  }
}

// The first thing a run prints is a diagnostic, after silent work or on a
// standard output that fails: it is as translated as any later one.
TEST_F(I18nTest, FirstOutputIsATranslatedDiagnostic) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  auto fq = [](const std::string &s) { return "«" + kNbsp + s + kNbsp + "»"; };
  struct Row {
    const char *locale;
    std::vector<std::string> args;
    std::string stdout_path;
    std::string err;  // up to the system's text
    int errnum;
  };
  // The first two rows copy "a" without a word and then fail on the second source. The next two
  // fail because the directory d/no does not exist. The last two send the verbose line to
  // /dev/full, where writes fail with ENOSPC, so the first text the user can see is the write
  // error.
  const Row rows[] = {
      {"de_DE.UTF-8",
       {"-t", "d", "a", "missing"},
       "",
       "plaze: Status von „missing“ kann nicht ermittelt werden: ",
       ENOENT},
      {"fr_FR.UTF-8",
       {"-t", "d", "a", "missing"},
       "",
       "plaze: impossible d'obtenir l'état de " + fq("missing") + ": ",
       ENOENT},
      {"de_DE.UTF-8",
       {"a", "d/no/b"},
       "",
       "plaze: reguläre Datei „d/no/b“ kann nicht angelegt werden: ",
       ENOENT},
      {"fr_FR.UTF-8",
       {"a", "d/no/b"},
       "",
       "plaze: impossible de créer le fichier ordinaire " + fq("d/no/b") + ": ",
       ENOENT},
      {"de_DE.UTF-8", {"-v", "a", "b"}, "/dev/full", "plaze: Schreibfehler: ", ENOSPC},
      {"fr_FR.UTF-8", {"-v", "a", "b"}, "/dev/full", "plaze: erreur d'écriture: ", ENOSPC},
  };
  for (const Row &row : rows) {
    // Rows share one directory and some runs leave copies behind, so d and b are removed and d is
    // made afresh. It must exist for the "-t d" rows and must not contain "no" for the rows that
    // write to d/no/b.
    th::sh("rm -rf '" + path("d") + "' '" + path("b") + "'");
    th::write_file(path("a"), "a\n");
    th::sh("mkdir '" + path("d") + "'");
    // The options are built here instead of through run_in, which has no way to redirect standard
    // output.
    th::RunOptions opts;
    opts.env.push_back(std::string("LC_ALL=") + row.locale);
    opts.cwd = root;
    opts.stdout_path = row.stdout_path;
    th::RunResult r = th::run_program(PLAZE_L10N_BINARY, row.args, opts);
    EXPECT_EQ(r.status, 1) << row.locale << " " << row.err;
    EXPECT_EQ(r.err, row.err + sys_text(row.errnum, row.locale) + "\n");
  }
}

// The C library's text for MSGID in its own catalogue, in LOCALE.
std::string libc_text(const std::string &locale, const char *msgid) {
  locale_t l = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
  EXPECT_NE(l, nullptr) << locale;
  // Falling back to the msgid gives the same result as a missing translation, so a caller
  // comparing the two notices either case.
  if (!l) return msgid;
  // dgettext follows the calling thread's current locale, so that locale is switched for one
  // lookup. The old one must be back in place before freelocale, because freeing a locale still in
  // use is undefined.
  locale_t old = uselocale(l);
  // The msgid is the lookup key and must match the C library's own string exactly, including any
  // final newline. Without a translation dgettext returns the msgid itself.
  std::string s = dgettext("libc", msgid);
  uselocale(old);
  freelocale(l);
  return s;
}

// Fills a format that holds up to three %s. Arguments beyond those the format uses are ignored,
// which makes the defaults harmless; a %c format must not come here, since the arguments are
// pointers. Results longer than 511 bytes are cut off.
std::string format(const std::string &fmt, const char *a, const char *b = "", const char *c = "") {
  char buf[512];
  snprintf(buf, sizeof buf, fmt.c_str(), a, b, c);
  return buf;
}

// The option parser's own messages come in the locale's language, once,
// after whatever the options before the faulty one printed.
TEST_F(I18nTest, OptionParserMessagesAreTranslated) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  const std::string de_hint = "„plaze --help“ gibt weitere Informationen aus.\n";
  const std::string fr_hint =
      "Saisissez «" + kNbsp + "plaze --help" + kNbsp + "» pour plus d'informations.\n";
  const char *const de_warning =
      "plaze: WARNUNG: --preserve-context wird ignoriert; dieser Kernel hat SELinux nicht "
      "aktiviert\n";
  // a1 and a2 are the two halves of a long option as the parser prints them, "--" and the name.
  // They are null in the short-option rows, whose messages take a single character instead.
  struct Row {
    std::vector<std::string> args;
    const char *msgid;  // the parser's message; its arguments follow
    const char *a1, *a2;
    bool warning_first;  // --preserve-context comes first (no SELinux here)
  };
  const Row rows[] = {
      {{"--frobnicate", "a", "b"}, "%s: unrecognized option '%s%s'\n", "--", "frobnicate", false},
      {{"-q", "a", "b"}, "%s: invalid option -- '%c'\n", nullptr, nullptr, false},
      {{"a", "b", "-m"}, "%s: option requires an argument -- '%c'\n", nullptr, nullptr, false},
      {{"--compare=x", "a", "b"},
       "%s: option '%s%s' doesn't allow an argument\n",
       "--",
       "compare",
       false},
      {{"a", "--mode"}, "%s: option '%s%s' requires an argument\n", "--", "mode", false},
      {{"--preserve-context", "a", "--frob", "b"},
       "%s: unrecognized option '%s%s'\n",
       "--",
       "frob",
       true},
  };
  // The short-option rows name their letter with %c.
  const char letters[] = {0, 'q', 'm', 0, 0, 0};
  for (const char *locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
    bool de = locale[0] == 'd';
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
      const Row &row = rows[i];
      std::string fmt = libc_text(locale, row.msgid);
      // An untranslated format would make the test expect English text from a translated run, so
      // the test stops here and names the cause.
      ASSERT_NE(fmt, row.msgid) << locale << ": the C library has no catalogue for it";
      std::string message;
      // The letters array runs parallel to rows: index 1 gives 'q', index 2 gives 'm', and 0 marks
      // a long-option row. Adding or moving a row needs the same change there, or the index picks
      // the wrong letter or runs past the end.
      if (letters[i]) {
        char buf[256];
        snprintf(buf, sizeof buf, fmt.c_str(), "plaze", letters[i]);
        message = buf;
      } else {
        message = format(fmt, "plaze", row.a1, row.a2);
      }
      if (row.warning_first && !de) continue;  // the German warning text is enough
      // The warning comes first because --preserve-context stands before the faulty option on the
      // command line and is handled before it. The hint closes the output in both languages.
      std::string expected =
          (row.warning_first ? de_warning : "") + message + (de ? de_hint : fr_hint);
      th::RunResult r = run_in(locale, row.args);
      EXPECT_EQ(r.status, 1) << locale << " " << row.args[0];
      EXPECT_EQ(r.err, expected) << locale;
      EXPECT_EQ(r.out, "");
    }
  }
  // An ambiguous abbreviation lists the candidates after the translated text.
  std::string fmt = libc_text("de_DE.UTF-8", "%s: option '%s%s' is ambiguous; possibilities:");
  // This msgid ends at the colon, without a newline: the candidates and the line end are printed
  // separately and are added to the expected text below.
  ASSERT_NE(fmt, "%s: option '%s%s' is ambiguous; possibilities:");
  // "--pre" is the start of both --preserve-timestamps and --preserve-context, so the parser
  // cannot choose between them.
  th::RunResult r = run_in("de_DE.UTF-8", {"--pre", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, format(fmt, "plaze", "--", "pre") +
                       " '--preserve-timestamps' '--preserve-context'\n" + de_hint);
}

// Verbose lines: the copy line with its backup note, and the announcements
// of directory mode.
TEST_F(I18nTest, ProgressLinesAreTranslated) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  struct Row {
    const char *locale;
    std::string copy_line;
    std::string mkdir_lines;
    std::string unchanged_line;
  };
  auto fq = [](const std::string &s) { return "«" + kNbsp + s + kNbsp + "»"; };
  const Row rows[] = {
      {"de_DE.UTF-8", "„src“ -> „dst“ (Sicherung: „dst~“)\n",
       "plaze: Verzeichnis „d“ wird angelegt\nplaze: Verzeichnis „d/e“ wird angelegt\n",
       "„dst“ unverändert gelassen\n"},
      {"fr_FR.UTF-8",
       fq("src") + " -> " + fq("dst") + " (sauvegarde" + kNbsp + ": " + fq("dst~") + ")\n",
       "plaze: création du répertoire " + fq("d") + "\nplaze: création du répertoire " + fq("d/e") +
           "\n",
       fq("dst") + " laissé inchangé\n"},
  };
  for (const Row &row : rows) {
    // Both files are written again for each row, because the previous row's copy left dst equal to
    // src. The backup can only hold "old" if dst held it before the run.
    th::write_file(path("src"), "new\n");
    th::write_file(path("dst"), "old\n");
    th::RunResult r = run_in(row.locale, {"-v", "-b", "src", "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.copy_line);
    EXPECT_EQ(th::read_file(path("dst~")), "old\n");

    // Compare mode leaves the copy just made as it is, and says so.
    r = run_in(row.locale, {"-v", "-C", "src", "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.unchanged_line);

    // One operand gives two lines, because the missing parent d is created and announced before
    // d/e.
    r = run_in(row.locale, {"-v", "-d", "d/e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.mkdir_lines);
    // The next row needs d gone, or its run would not announce the directories. Removing dst~
    // makes the backup check prove that row's own backup and not one left over from this row.
    th::sh("rm -rf '" + path("d") + "' '" + path("dst~") + "'");
  }
}

// The dry run's lines, with the owner and group parts.
TEST_F(I18nTest, DryRunLinesAreTranslated) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  TH_REQUIRE_ROOT();
  struct Row {
    const char *locale;
    std::string out;
  };
  auto fq = [](const std::string &s) { return "«" + kNbsp + s + kNbsp + "»"; };
  // The text spans two runs, the copy and then directory mode. The parent d shows mode 0755 and no
  // owner, while -m, -o and -g apply to the named d/e; "." already exists, so it would be changed
  // and not created. The argument 644 is printed as 0644.
  const Row rows[] = {
      {"de_DE.UTF-8",
       "würde „dst“ als „dst~“ sichern\n"
       "würde „src“ nach „dst“ kopieren (Modus 0644, Eigentümer „0“, Gruppe „0“)\n"
       "würde Symboltabellen von „dst“ mit „true“ entfernen\n"
       "würde Verzeichnis „d“ anlegen (Modus 0755)\n"
       "würde Verzeichnis „d/e“ anlegen (Modus 0644, Eigentümer „0“, Gruppe „0“)\n"
       "würde Verzeichnis „.“ ändern (Modus 0644, Eigentümer „0“, Gruppe „0“)\n"},
      {"fr_FR.UTF-8",
       "sauvegarderait " + fq("dst") + " sous " + fq("dst~") + "\n" + "copierait " + fq("src") +
           " vers " + fq("dst") + " (mode 0644, propriétaire " + fq("0") + ", groupe " + fq("0") +
           ")\n" + "supprimerait les tables de symboles de " + fq("dst") + " avec " + fq("true") +
           "\n" + "créerait le répertoire " + fq("d") + " (mode 0755)\n" +
           "créerait le répertoire " + fq("d/e") + " (mode 0644, propriétaire " + fq("0") +
           ", groupe " + fq("0") + ")\n" + "modifierait le répertoire " + fq(".") +
           " (mode 0644, propriétaire " + fq("0") + ", groupe " + fq("0") + ")\n"},
  };
  // The files are made once, before the loop: a dry run must leave them alone, and the second row
  // relies on finding them as the first did.
  th::write_file(path("src"), "new\n");
  th::write_file(path("dst"), "old\n");
  for (const Row &row : rows) {
    th::RunResult r = run_in(row.locale, {"-n", "-b", "-s", "--strip-program=true", "-m", "644",
                                          "-o", "0", "-g", "0", "src", "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    th::RunResult d =
        run_in(row.locale, {"-n", "-d", "-m", "644", "-o", "0", "-g", "0", "d/e", "."});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(r.out + d.out, row.out);
  }
  // Checked after both rows, so a real copy or a directory created by either run shows up here.
  EXPECT_EQ(th::read_file(path("dst")), "old\n");
  EXPECT_FALSE(th::exists(path("d")));
}

// The quotation marks come from the catalogue where it has them, and the
// closing mark is what gets escaped inside a name.
TEST_F(I18nTest, QuotationMarksComeFromTheCatalogue) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8");
  struct Row {
    const char *locale;
    std::string name;
    std::string message;  // up to the system's text
  };
  // In the C locale x'y becomes 'x\'y', but in German the apostrophe stays bare because it does
  // not close a quotation there. The French closing mark is the no-break space together with », so
  // the backslash goes before that space, and a » without the space before it is not escaped.
  const Row rows[] = {
      {"C", "b c", "plaze: failed to access 'b c': "},
      {"C", "x'y", "plaze: failed to access 'x\\'y': "},
      // No catalogue for English: the UTF-8 marks of the quoting code.
      {"en_US.UTF-8", "x\u2019y", "plaze: failed to access \u2018x\\\u2019y\u2019: "},
      {"de_DE.UTF-8", "b c", "plaze: Zugriff auf „b c“ fehlgeschlagen: "},
      {"de_DE.UTF-8", "x“y", "plaze: Zugriff auf „x\\“y“ fehlgeschlagen: "},
      {"de_DE.UTF-8", "x'y", "plaze: Zugriff auf „x'y“ fehlgeschlagen: "},
      {"fr_FR.UTF-8", "b c", "plaze: échec de l'accès à «" + kNbsp + "b c" + kNbsp + "»: "},
      {"fr_FR.UTF-8", "x" + kNbsp + "»y",
       "plaze: échec de l'accès à «" + kNbsp + "x\\" + kNbsp + "»y" + kNbsp + "»: "},
      {"fr_FR.UTF-8", "x»y", "plaze: échec de l'accès à «" + kNbsp + "x»y" + kNbsp + "»: "},
  };
  for (const Row &row : rows) {
    // The name is given as a target directory that does not exist, which makes the program quote
    // it in its ENOENT message without any file having to be created.
    th::RunResult r = run_in(row.locale, {"-t", row.name, "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.message + sys_text(ENOENT, row.locale) + "\n")
        << row.locale << " " << row.name;
  }
}

// Every block of the help is translated, keeps every option, and keeps the
// layout: lines fit 79 columns and continuation lines stay at column 25.
TEST_F(I18nTest, HelpIsTranslatedCompletely) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  th::RunResult c = run_in("C", {"--help"});
  ASSERT_EQ(c.status, 0);
  // The English lines serve as a blacklist: a non-empty line of the translated help that also
  // occurs here counts as untranslated. Empty lines are left out of that check because they are
  // the same in all languages.
  std::set<std::string> c_lines;
  for (const std::string &line : th::lines_of(c.out)) c_lines.insert(line);

  struct Row {
    const char *locale;
    std::string first_line;
  };
  const Row rows[] = {
      {"de_DE.UTF-8", "Aufruf: plaze [OPTION]... [-T] QUELLE ZIEL"},
      {"fr_FR.UTF-8", "Utilisation" + kNbsp + ": plaze [OPTION]... [-T] SOURCE DEST"},
  };
  for (const Row &row : rows) {
    th::RunResult r = run_in(row.locale, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = th::lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], row.first_line);
    // Comparing sets finds an option that a translation dropped, added or misspelled, wherever the
    // translator moved it in the text.
    EXPECT_EQ(option_names(r.out), option_names(c.out)) << row.locale;

    bool in_options = false;
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string &line = lines[i];
      EXPECT_LE(columns(line), 79u) << row.locale << ": " << line;
      if (!line.empty()) {
        EXPECT_EQ(c_lines.count(line), 0u) << row.locale << ": untranslated line: " << line;
      }
      // The option block runs from the first option line to the next
      // empty line.
      if (line.rfind("      --backup", 0) == 0)
        in_options = true;
      else if (line.empty())
        in_options = false;
      // Lines that start an option, with a short letter or with only a long name after six spaces,
      // are exempt. What remains in the block is continuation text, whose first character must be
      // at index 24, which is column 25. An empty line has already cleared in_options, so it never
      // gets here.
      if (in_options && line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) {
        EXPECT_EQ(line.find_first_not_of(' '), 24u) << row.locale << ": " << line;
      }
    }
  }
}

// The help trailer, translated where a catalogue exists: this build names
// no home page and no translation address, so only the documentation line
// follows the blank line.
TEST_F(I18nTest, HelpTrailer) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8");
  struct Row {
    const char *locale;
    std::string trailer;
  };
  // The expected text starts with a newline, which stands for the blank line before the trailer.
  // The quotes around 'plaze invocation' are plain apostrophes in all four locales, unlike the
  // marks put around file names.
  const Row rows[] = {
      // This build names no home page and no translation address.
      {"C", "\nFor complete documentation, run: info quorvane 'plaze invocation'\n"},
      {"en_US.UTF-8", "\nFor complete documentation, run: info quorvane 'plaze invocation'\n"},
      {"de_DE.UTF-8", "\nDie vollständige Dokumentation zeigt: info quorvane 'plaze invocation'\n"},
      {"fr_FR.UTF-8", "\nPour la documentation complète, exécutez" + kNbsp +
                          ": info quorvane 'plaze invocation'\n"},
  };
  for (const Row &row : rows) {
    th::RunResult r = run_in(row.locale, {"--help"});
    EXPECT_EQ(r.status, 0);
    // Without this check, output shorter than the trailer would make the unsigned subtraction wrap
    // round and substr throw.
    ASSERT_GE(r.out.size(), row.trailer.size()) << row.locale;
    // The find below returns the first occurrence of the documentation line, which is element 1
    // because the leading newline makes element 0 empty. It must lie one byte after the trailer's
    // start: with 1000 bytes of output and a 60-byte trailer, at 941. An earlier copy would give a
    // smaller position.
    EXPECT_EQ(r.out.substr(r.out.size() - row.trailer.size()), row.trailer) << row.locale;
    // Exactly one trailer: the online-help line is not repeated.
    EXPECT_EQ(r.out.find(th::lines_of(row.trailer)[1]), r.out.size() - row.trailer.size() + 1)
        << row.locale;
  }
}

// Checks the version text by position: the first three lines from the top and the author line as
// the last. What stands between them is not compared.
TEST_F(I18nTest, VersionIsTranslated) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  struct Row {
    const char *locale;
    std::string licence_line;
    std::string author_line;
  };
  const Row rows[] = {
      {"de_DE.UTF-8", "Lizenz MIT: <https://opensource.org/license/mit>.",
       "Geschrieben von The plaze developers."},
      {"fr_FR.UTF-8", "Licence MIT" + kNbsp + ": <https://opensource.org/license/mit>.",
       "Écrit par The plaze developers."},
  };
  for (const Row &row : rows) {
    th::RunResult r = run_in(row.locale, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = th::lines_of(r.out);
    // Four lines are the least for which the licence line and the last line are different ones,
    // and the indexing below depends on it. The first line is matched only as a prefix, since the
    // version number follows.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("plaze (Yelt quorvane) ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Copyright © 2026 The plaze developers");
    EXPECT_EQ(lines[2], row.licence_line);
    EXPECT_EQ(lines.back(), row.author_line);
  }
}

// Every message of the template has a non-fuzzy translation in every
// catalogue, and msgfmt accepts the catalogues with all its checks.
TEST(Catalogues, EveryMessageIsTranslated) {
  // Extraction splits on any white space, so the list of languages may be separated by spaces or
  // newlines.
  std::istringstream langs(PLAZE_LINGUAS);
  int n = 0;
  for (std::string lang; langs >> lang;) {
    n++;
    std::string po = std::string(PLAZE_SOURCE_DIR) + "/po/" + lang + ".po";
    // msgcmp takes the catalogue first and the template second, and reports template messages that
    // the catalogue lacks. Standard error must be empty too, so a mere warning fails the test.
    th::RunResult r =
        th::run_tool("msgcmp", {po, std::string(PLAZE_SOURCE_DIR) + "/po/quorvane.pot"});
    EXPECT_EQ(r.status, 0) << lang << ": " << r.err;
    EXPECT_EQ(r.err, "") << lang;

    // The statistics go to standard error, and msgfmt leaves out counts that are zero, so either
    // word appearing at all means an incomplete catalogue. This needs a search because --check
    // does not reject such entries, and it relies on msgfmt's English wording.
    r = th::run_tool("msgfmt", {"--check", "--statistics", "-o", "/dev/null", po});
    EXPECT_EQ(r.status, 0) << lang << ": " << r.err;
    EXPECT_EQ(r.err.find("fuzzy"), std::string::npos) << lang << ": " << r.err;
    EXPECT_EQ(r.err.find("untranslated"), std::string::npos) << lang << ": " << r.err;

    // gettext looks for catalogues as directory/language/LC_MESSAGES/domain.mo, so this proves the
    // compiled file is where a program using that directory would find it.
    EXPECT_TRUE(
        th::exists(std::string(PLAZE_BUILD_LOCALEDIR) + "/" + lang + "/LC_MESSAGES/quorvane.mo"))
        << lang;
  }
  // An empty language list would skip the loop and pass without checking anything; the tests above
  // need at least German and French.
  EXPECT_GE(n, 2);
}

}  // namespace
