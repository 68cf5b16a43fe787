#pragma once
// Joining a directory name and a base name.

// New string joining dir and abase with exactly one "/" where one is needed
// (leading slashes of abase are dropped). When base_in_result is not null it
// receives where the base starts in the result, one earlier (at the "/") when
// abase was absolute. Null when memory is short.
char *mfile_name_concat(const char *dir, const char *abase, char **base_in_result);

// As mfile_name_concat, but ends the program through xalloc_die instead of returning null.
char *file_name_concat(const char *dir, const char *abase, char **base_in_result);
