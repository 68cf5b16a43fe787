// Reading a yes-or-no answer from standard input.
#pragma once

// Read one line from standard input; true only when it is an affirmative
// answer by the locale's yes expression. An empty or failed read is no.
bool yesno(void);
