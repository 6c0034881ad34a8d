/*
 * Hands the command line to TervanApplication::Run and returns its exit code.
 */
#include "shell/TervanApplication.h"

int main(int argc, char** argv)
{
    return TervanApplication::Run(argc, argv);
}
