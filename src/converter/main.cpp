// sondrel: the GSM 06.10 <-> 8 kHz WAV converter.
#include "converter/convert.h"
#include "platform/platform.h"

namespace kestrun {

}  // namespace kestrun

using namespace kestrun;

int main(int argc, char** argv) {
  prepareProcess();
  return convertMain(argc, argv);
}
