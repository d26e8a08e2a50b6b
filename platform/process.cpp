// POSIX form of the process services: posix_spawn, never a shell.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {
std::string opener_program = "xdg-open";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program's path as the shell's lookup finds it; empty when there is none. Looked up
// here so that a missing program is reported as such on every system, not as exit code 127.
std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}
}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t at = 0;
  while (true) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      size_t slashes = 0;
      while (at < line.size() && line[at] == '\\') ++slashes, ++at;
      if (at < line.size() && line[at] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        arg.append(slashes, '\\');
        if (at < line.size() && (quoted || !is_blank(line[at]))) arg += line[at++];
      }
    }
    args.push_back(arg);
  }
}

namespace {

// Waits for the child until the time is up (for ever when seconds is negative); false when it
// still runs then.
bool wait_until_deadline(pid_t child, int& status, double seconds) {
  if (seconds < 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int run_and_wait(const std::vector<std::string>& args, int* exit_code, double seconds) {
  if (args.empty()) return ENOENT;
  const std::string program = program_path(args[0]);
  if (program.empty()) return ENOENT;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A new process starts with every signal at its default and none blocked, whatever this one
  // ignores (the socket library ignores SIGPIPE) or the calling thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int failed =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return failed;
  int status = 0;
  if (!wait_until_deadline(child, status, seconds)) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    *exit_code = -1;
    return 0;
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 0;
}

bool shell_open(const char* target, double seconds) {
  int exit_code = -1;
  return run_and_wait({opener_program, target}, &exit_code, seconds) == 0 && exit_code == 0;
}

void set_shell_opener(const char* program) { opener_program = program ? program : "xdg-open"; }

std::FILE* open_command_pipe(const char* command, const char* direction) {
  return popen(command, direction);
}

bool close_command_pipe(std::FILE* pipe) { return pclose(pipe) != -1; }

bool environment_variable(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (!found) return false;
  value = found;
  return true;
}
