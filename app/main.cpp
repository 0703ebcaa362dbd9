// The installer's entry point: everything happens in run().
#include "shell/gtk/run.hpp"

int main(int argc, char** argv) { orvane::run(argc, argv); }
