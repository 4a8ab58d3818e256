// One entry point per subcommand. `args` holds the words after the subcommand's name.
// Standard output carries only the command's data; messages go to standard error.
#ifndef DUNMARROW_CLI_COMMANDS_H_
#define DUNMARROW_CLI_COMMANDS_H_

#include <string>
#include <vector>

namespace dunmarrow {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int RunConvertCommand(const std::vector<std::string>& args);
int RunColumnsCommand(const std::vector<std::string>& args);
int RunViewCommand(const std::vector<std::string>& args);

}  // namespace dunmarrow

#endif  // DUNMARROW_CLI_COMMANDS_H_
