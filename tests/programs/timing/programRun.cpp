/*
 * Gives the tests their process and file helpers. runProgram joins a child's standard output and
 * error in one pipe, reads it to the end and only then collects the exit code. stdoutCapture
 * redirects descriptor 1 of the test process itself to a temporary file, and fastDir owns a folder
 * with a random name; both undo their work in the destructor.
 */
#include "programRun.h"

#include "../../support/testSupport.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace programtest
{

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" stands
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string variantName(const std::string& name)
{
#ifdef QM_UNICODE
    return name + "_u";
#else
    return name + "_m";
#endif
}

programResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
{
    // The first entry of a name counts.
    std::vector<char*> envp;
    // The pointers refer to the caller's strings, which outlive the spawn call.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    programResult r;
    const std::string path = testsupport::buildDir() + "/bin/" + name;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fd[2];
    // On this early return, as on a failed spawn, the exit code stays -1 and the output empty.
    if (pipe(fd) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 2);
    posix_spawn_file_actions_addclose(&actions, fd[1]);
    pid_t pid;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read loop would never see the end of the
    // output.
    close(fd[1]);
    if (spawned != 0)
    {
        close(fd[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof(buf))) > 0) r.output.append(buf, (size_t)n);
    close(fd[0]);
    int status = 0;
    // Waiting comes after reading, because a child that fills the pipe blocks until someone
    // empties it. A child ended by a signal leaves -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

stdoutCapture::stdoutCapture()
{
    // Text buffered before the capture belongs to the old output, so it is flushed before the
    // switch.
    std::fflush(stdout);
    char name[] = "/tmp/qmstdout-XXXXXX";
    m_file = mkstemp(name);
    // mkstemp has replaced the X characters in name by now, so the path is taken only after the
    // call.
    m_path = name;
    m_saved = dup(1);
    dup2(m_file, 1);
}

stdoutCapture::~stdoutCapture()
{
    // Flushed while descriptor 1 still points to the file; otherwise captured text would come out
    // on the restored output.
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    close(m_file);
    unlink(m_path.c_str());
}

std::string stdoutCapture::text()
{
    std::fflush(stdout);
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fastDir::fastDir(const std::string& prefix)
{
    // The error code keeps a missing /dev/shm from throwing; it simply counts as no directory.
    boost::system::error_code ec;
    boost::filesystem::path base = "/dev/shm";
    if (!boost::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
        base = boost::filesystem::temp_directory_path();
    boost::filesystem::path p = base / boost::filesystem::unique_path(prefix + "-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(p);
    m_path = p.string();
}

fastDir::~fastDir()
{
    // A destructor must not throw, so a failed removal is ignored.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

} // namespace programtest
