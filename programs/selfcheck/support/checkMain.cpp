// The entry point of a self-check program: the program names itself by
// defining selfcheck::thisProgram.

#include "checkOptions.h"

namespace selfcheck
{
extern checkProgram thisProgram;
}

int main(int argc, char** argv) { return selfcheck::runCheckProgram(argc, argv, selfcheck::thisProgram); }
