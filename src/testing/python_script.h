// For tests: runs one of the small Python scripts in testdata/ beside this
// file with Debian's /usr/bin/python3 (whose python3-mido and python3-numpy
// packages the scripts read files with) and returns what it printed.
#ifndef WIRETUNE_TESTING_PYTHON_SCRIPT_H_
#define WIRETUNE_TESTING_PYTHON_SCRIPT_H_

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace wiretune {

// The exit code by which a script says a module it needs is not installed.
constexpr int kScriptSkipped = 77;

struct ScriptResult {
  int exitCode = -1;
  std::string output;
  // One entry per line of output.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < output.size()) {
      std::string::size_type end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      result.push_back(output.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
};

inline bool pythonAvailable() { return access("/usr/bin/python3", X_OK) == 0; }

// Runs testdata/<script> with `arguments`, single-quoted for the shell.
inline ScriptResult runPythonScript(const std::string& script,
                                    const std::vector<std::string>& arguments) {
  std::string here = __FILE__;
  here.erase(here.find_last_of('/') + 1);
  std::string command =
      "/usr/bin/python3 '" + here + "testdata/" + script + "'";
  for (const std::string& argument : arguments)
    command += " '" + argument + "'";
  ScriptResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, count);
  }
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_PYTHON_SCRIPT_H_
