#pragma once
// Runs one of the built programs as a child process (no shell between) and
// hands back what it wrote to its standard output and error, and its exit
// code.

#include <string>
#include <vector>

namespace programtest
{

struct programResult
{
    int exitCode = -1; // -1: it did not start or did not end normally
    std::string output;
};

// build/bin/<name> with the arguments, in this process's environment and
// the NAME=value entries of env.
programResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// What the process writes to its standard output while the object lives.
class stdoutCapture
{
    int m_saved;
    int m_file;
    std::string m_path;

public:
    stdoutCapture();
    ~stdoutCapture();
    stdoutCapture(const stdoutCapture&) = delete;
    stdoutCapture& operator=(const stdoutCapture&) = delete;
    // All written so far.
    std::string text();
};

// How often what stands in text.
size_t occurrences(const std::string& text, const std::string& what);

// name with the build's suffix ("_u" or "_m").
std::string variantName(const std::string& name);

// A folder under /dev/shm when it is writable (the embedded engine syncs
// every commit, which costs seconds on a disk), else under the system's
// temporary folder; removed with the object.
class fastDir
{
    std::string m_path;

public:
    explicit fastDir(const std::string& prefix);
    ~fastDir();
    fastDir(const fastDir&) = delete;
    fastDir& operator=(const fastDir&) = delete;
    const std::string& path() const { return m_path; }
};

} // namespace programtest
