/*
 * Runs external utilities as child processes and gives them a private scratch folder.
 * TPrivateTempDir makes its folder in the constructor and removes it with its content in the
 * destructor, so files placed there live as long as the object. RunProcess builds the child's argv
 * and environment, spawns it with standard input from /dev/null and its signal mask and handlers
 * reset, and blocks until it ends.
 */
#include "backup/GbakProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace tandor {

TPrivateTempDir::TPrivateTempDir() {
  // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder with
  // owner-only permissions, so pattern holds the final name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tandor.XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create a temporary folder \"" + pattern + "\"");
  path_ = pattern;
}

TPrivateTempDir::~TPrivateTempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a folder that cannot be
  // removed is left in place without notice.
  std::filesystem::remove_all(path_, ec);
}

int RunProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : environment)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);

  std::vector<char*> argv;
  // argv[0] is the program as given. arguments and env own the strings these pointers refer to, so
  // they stay valid until the spawn call returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The caller may block signals that it takes on a thread of its own; the
  // utility starts with none blocked and the default actions, so it can be
  // interrupted as any program.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&reset, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The spawn functions return an error number instead of setting errno, which is why rc itself
  // goes into system_error.
  const int rc =
      program.find('/') == std::string::npos
          ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
          : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "Cannot start \"" + program + "\"");
  int status = 0;
  // A signal arriving while waiting makes waitpid fail with EINTR, and the loop retries so the
  // child is still reaped and its status returned.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "Waiting for \"" + program + "\"");
  }
  return status;
}

}  // namespace tandor
