// The question of the Setup program built with the demo package. The stub
// that setupzip pack copies is built with stub_question.cpp instead, so that
// no program made for a publisher carries these names.
#include "launcher/setup.h"

namespace setup {

const char QuestionCaption[] = "Corvane's Glimmerwick Setup";
const char QuestionText[] =
    "Setup will now install Corvane's Glimmerwick 3.0 (Registered) to your computer. \r\r"
    "Note: If you are running a previous version of Glimmerwick please close it before continuing.\r\r"
    "Continue Setup?";

}  // namespace setup
