#pragma once
// Helpers for the directory tests: trees deeper than PATH_MAX.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace dirs_support {

// A relative name of DEPTH components, each COMPONENT, joined by slashes.
std::string deep_name(int depth, const std::string &component);

// The number of nested directories named COMPONENT below DIR, walked with
// openat so that no name longer than one component is used.
int chain_depth(const std::string &dir, const std::string &component);

// Mode and owner of the innermost directory of that chain (lstat-like).
struct stat innermost_stat(const std::string &dir, const std::string &component);

// Remove DIR and everything below it, whatever its depth.
void remove_deep(const std::string &dir);

}  // namespace dirs_support
