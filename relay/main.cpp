#include "net/CommandLine.h"
#include "net/Server.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

using namespace narvelo::relay;

int main(int argc, char** argv)
{
    const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.showHelp) {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "narvelo-relay: %s\n%s", commandLine.error.c_str(), usageText);
        return 2;
    }

    // The stop signals are taken by this thread alone (sigwait below): block them before
    // any other thread starts, so that none of the network threads is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Server server(commandLine.options);
        server.start();
        std::printf("LISTENING %s:%u\n", server.host().c_str(), static_cast<unsigned>(server.port()));
        std::fflush(stdout);

        int received = 0;
        sigwait(&stopSignals, &received);
        std::fprintf(stderr, "[relay] stopping on signal %d\n", received);
        server.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "narvelo-relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
