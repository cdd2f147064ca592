#pragma once
// Runs a program as a child process and reads back its standard output: the whole-process
// benchmarks' one way to start the app (or themselves in a child role) fresh each run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace benchspawn {

struct Child {
    bool exitedZero = false;
    std::string out;     // its standard output
    double cpuMs = 0;    // user + system time of the child
};

// Standard error goes to /dev/null unless keepStderr.
inline Child run(std::vector<std::string> args, bool keepStderr = false) {
    Child c;
    int pipefd[2];
    if (pipe(pipefd) != 0) return c;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    if (!keepStderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return c;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) c.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    c.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    c.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

}  // namespace benchspawn
