/*
 * Hands the process's arguments to runApplication and returns its exit status.
 */
#include "shell/inkwarden_app.hpp"

int main(int argc, char** argv) {
    return inkwarden::runApplication(argc, argv);
}
