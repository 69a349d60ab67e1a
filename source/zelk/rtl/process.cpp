/*
 * Starts child processes in two ways: by posix_spawn, waiting for the exit code, and by fork,
 * leaving a detached copy to run a callback. Both report failure to the caller as -1, and neither
 * goes through a shell.
 */
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelk::rtl
{

int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& outputFile)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child's environment: ours, with the added entries replacing any of
    // the same name.
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
    {
        const char* eq = strchr(*e, '=');
        size_t nameLen = eq ? (size_t)(eq - *e) : strlen(*e);
        bool replaced = false;
        // The "=" must sit right after the name: for "PATH=/bin" nameLen is 4, so "PATH=/x"
        // replaces it and "PATHS=/x" does not.
        for (const std::string& add : env)
            if (add.size() > nameLen && add[nameLen] == '=' && add.compare(0, nameLen, *e, nameLen) == 0)
                replaced = true;
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& add : env) envp.push_back(const_cast<char*>(add.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty())
    {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // Must follow the open, since it points standard error at the file that descriptor 1 holds
        // by then.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    int rc = program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                 : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait; without the retry the child would be left unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int startInBackground(const std::function<void()>& work)
{
    // Text still buffered would be copied by fork and could be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : (int)pid;
    setsid();
    const int none = open("/dev/null", O_RDWR);
    struct stat st;
    const bool toFile = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
    if (none >= 0)
    {
        dup2(none, 0);
        if (!toFile)
        {
            dup2(none, 1);
            dup2(none, 2);
        }
        // If a standard descriptor was closed, open may have returned that very number, which must
        // stay open.
        if (none > 2) close(none);
    }
    work();
    fflush(nullptr);
    // Skips exit handlers and static destructors inherited from the caller, hence the explicit
    // flush before it.
    _exit(0);
}

} // namespace zelk::rtl
