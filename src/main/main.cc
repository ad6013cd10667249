/*
 * Passes the process arguments to shell_main and returns its exit status.
 */
#include "startup.h"

int main(int argc, char** argv) { return tovik::shell_main(argc, argv); }
