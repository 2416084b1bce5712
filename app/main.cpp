/*
 * Runs as the stdio relay when the arguments ask for it, otherwise as the application.
 */
#include "shell/process_entry.hpp"

int main(int argc, char** argv) {
    if (inkwarden::wantsStdioRelay(argc, argv)) return inkwarden::runStdioRelay();
    return inkwarden::runApplicationProgram(argv);
}
