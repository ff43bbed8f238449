/*
 * Hands the process arguments to run_program and returns its exit code.
 */
#include "main/entry.h"

int main(int argc, char** argv) { return wl::run_program(argc, argv); }
