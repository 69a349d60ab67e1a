#pragma once
// Starting a program and waiting for it, without a command processor.

#include <functional>
#include <string>
#include <vector>

namespace zelk::rtl
{

// Runs program (looked up along PATH when it holds no "/") with args as its
// arguments, each one argument as it stands (nothing is split or expanded).
// env entries ("NAME=value") are added to the child's environment only. With
// an outputFile, the child's standard output and standard error are appended
// to it (created for the owner alone when missing). Returns the exit code,
// or -1 when the program could not be started or did not exit normally.
int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& outputFile = std::string());

// Runs work in a copy of this process that goes on after the caller ends
// and ends when work returns. It has a session of its own and no standard
// input; it keeps the standard output when that is a file (a log it
// appends to) and writes nothing otherwise, so that a reader of a pipe
// does not wait for it. Call it when no connection or thread of the
// process is in use. Returns the copy's process id, or -1.
int startInBackground(const std::function<void()>& work);

} // namespace zelk::rtl
