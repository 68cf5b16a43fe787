/*
 * Holds the process-wide fatal exit status, which may change at run time.
 */
#include "exitfail.h"

#include <stdlib.h>

volatile int exit_failure = EXIT_FAILURE;
