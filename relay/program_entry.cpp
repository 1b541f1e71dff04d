// The process entry: everything happens inside the frame.
#include "command_line.hpp"
#include "frame.hpp"

int main(int argc, char** argv) { quorvel::run_frame(quorvel::main_routine, argc, argv); }
