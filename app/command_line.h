// The command line: checks the arguments in a fixed order, fills the
// search state and runs the search once.
#pragma once

// Runs one invocation and returns its exit status: 0 for the usage screen,
// the about line or a search that listed a file; 1 for a period the reader
// refused or a search that matched nothing; -1 for a missing period, a path
// without a drive, a drive that does not exist, a walk that lost an entry
// (whatever search/answers.h says loses one: a lack of resources, a fault,
// a listing that broke off or cannot be trusted, a path too long for the
// slot), or output that could not be written. Everything it prints goes to
// standard output, written out before it returns.
int run_command_line(int argc, char** argv);
