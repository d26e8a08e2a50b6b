// Child processes: command lines split into arguments, programs run without a shell and waited
// for, files handed to the desktop's opener, pipes to and from a shell command, and the process's
// environment.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Splits a command line as the Windows C runtime does: blanks separate, double quotes group,
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote.
std::vector<std::string> split_command_line(std::string_view line);
// Runs args[0] (looked up on PATH) with the arguments and waits for it, at most that many seconds
// when not negative (then it is killed). 0 with its exit code (-1 when a signal ended it), or the
// system's error number when it could not be started.
int run_and_wait(const std::vector<std::string>& args, int* exit_code, double seconds = -1);
// Runs the opener program with the target as its one argument (as long as run_and_wait lets
// it); true when it ended with 0.
bool shell_open(const char* target, double seconds = -1);
// The opener program, "xdg-open" unless changed; tests put a recorder in its place.
void set_shell_opener(const char* program);
// A pipe to ("w") or from ("r") the command run by the shell; null (errno set) when none.
std::FILE* open_command_pipe(const char* command, const char* direction);
// Closes the pipe and waits for the command; false (errno set) when that fails.
bool close_command_pipe(std::FILE* pipe);
// The value of an environment variable; false when it is not set.
bool environment_variable(const char* name, std::string& value);
