#pragma once

#include "Server.h"

#include <string>
#include <vector>

namespace narvelo::relay {

struct CommandLine {
    ServerOptions options;
    bool showHelp = false;
    std::string error;  // empty when the arguments are usable
};

// Reads the arguments after the program name. Options take their value as the next
// argument or after "=" ("--port 0", "--port=0").
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

extern const char* const usageText;

}  // namespace narvelo::relay
