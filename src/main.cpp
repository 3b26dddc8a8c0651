/*
 * Passes the command line to RunQuillon and returns its exit code.
 */
#include "app/StartUp.h"

int main(int argc, char** argv) { return RunQuillon(argc, argv); }
