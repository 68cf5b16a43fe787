#pragma once
// Program-prefixed progress lines.

#include <stdio.h>

// Write "PROGRAM: " then the formatted text and a newline to FP.
void prog_fprintf(FILE *fp, char const *fmt, ...) __attribute__((__format__(__printf__, 2, 3)));
