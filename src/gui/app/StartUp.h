#pragma once
// Runs the program: builds the application object and its state, then the main window's modal loop.
// Returns the process's exit code.
int RunQuillon(int argc, char** argv);
