/*
 * Hands the command line to the Linux updater and returns its exit status.
 */
#include "desktopui/linuxupdater.h"

int main(int argc, char** argv) { return linuxUpdaterMain(argc, argv); }
