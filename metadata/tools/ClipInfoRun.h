// clipinfo's whole run, apart from its program: the tool calls it with the standard streams, the
// benchmark with a stream that discards what it is given.
#pragma once

#include <cstdio>

namespace clipinfo {

// Runs clipinfo with these arguments (argv[0] the program's name), writing what it finds to `out`
// and its messages to `err`; returns the exit status.
int main(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace clipinfo
