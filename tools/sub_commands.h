// The sub-commands of tankbots. Each takes its own arguments, prints its own --help and returns the
// process's exit code: 0 done (Ctrl-C included), 1 a failure it has named in one line. A usage
// mistake is raised as TUsageError for main to name.
#ifndef TOOLS_SUB_COMMANDS_H
#define TOOLS_SUB_COMMANDS_H

class TArguments;

// Lists the servers heard on the beacon port. Main thread.
int RunDiscover(TArguments& Args);

// Plays bot tanks against a server and reports what they see. Main thread.
int RunPlay(TArguments& Args);

// Shows the field as a server reports it, in a window. Main thread.
int RunWatch(TArguments& Args);

// Measures the server under many clients, checking every reply. Main thread.
int RunLoad(TArguments& Args);

#endif
