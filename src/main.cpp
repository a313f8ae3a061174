// SPDX-License-Identifier: MIT
#include "run/run.h"
#include "system/process.h"

int main(int argc, char** argv)
{
    // Takes argc and argv by address, so run_main may see others.
    process_take_arguments(&argc, &argv);
    run_main(argc, argv);
}
