// The question of the stub that setupzip pack copies. A packed program asks
// the texts pack puts into its string table; these neutral ones name no
// product and are asked only by a stub run as it is.
#include "launcher/setup.h"

namespace setup {

const char QuestionCaption[] = "Setup";
const char QuestionText[] = "Setup will now install the program to your computer.\r\rContinue Setup?";

}  // namespace setup
