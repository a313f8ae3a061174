// SPDX-License-Identifier: MIT
#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    platform_take_arguments(&argc, &argv);
    run_main(argc, argv);
}
