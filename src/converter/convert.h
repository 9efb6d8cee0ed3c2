// sondrel's conversion, one per run, as its command line asks: /d, /2 or /c, an input and
// an output file. Its messages go to standard output; the result is the exit status.
#pragma once

namespace kestrun {

int convertMain(int argc, char** argv);

}  // namespace kestrun
