// The program as it is started: the command line runs here, without the window toolkit,
// so a conversion loads none of the window's libraries; anything for the window starts
// the window program that stands beside this one, with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Cli.h"

namespace {

// The window program beside the running executable.
std::string WindowProgram() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return "dunmarrow-window";
  self.resize(static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "dunmarrow-window";
}

}  // namespace

int main(int argc, char** argv) {
  dunmarrow::TWindowArguments window;
  if (!dunmarrow::ReadWindowArguments(argc, argv, window)) return dunmarrow::RunCommandLine(argc, argv);
  const std::string program = WindowProgram();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "dunmarrow: cannot start the window program \"%s\": %s\n", program.c_str(),
               std::strerror(errno));
  return 1;
}
