#pragma once
// Identity of this build, shown by --version and --help.

// The version string of the build.
extern const char *Version;

// The package name shown in the version line and the help trailer.
extern const char package_full_name[];

// Home page of the package, named in the help trailer; "" for none.
extern const char package_url[];

// Where translation teams take reports, named in the help trailer; "" for
// none.
extern const char translation_url[];

// The author named in the version text.
extern const char package_author[];

// The --version text on standard output: the version, copyright, licence
// and author lines, then the licence of each library that the program
// contains.
void print_version(void);
