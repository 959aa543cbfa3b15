/*
 * Hands the command line to Run and exits with its result.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return kestrane::cli::Run(argc, argv); }
