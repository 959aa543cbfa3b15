#include "cli/cli.h"

int main(int argc, char** argv) { return kestrane::cli::FinishStandardOutput(kestrane::cli::Run(argc, argv)); }
