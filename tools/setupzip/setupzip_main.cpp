#include <iostream>

#include "platform/console.h"
#include "tools/setupzip/setupzip.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(true);
    // Ctrl-C stops the current entry through the engine's abort, which deletes its output.
    platform::CatchInterrupt();
    platform::UseUtf8Console();  // names are UTF-8
    setupzip::Terminal term;
    term.Out = &std::cout;
    term.Err = &std::cerr;
    term.In = &std::cin;
    term.ErrIsTerminal = platform::StderrIsTerminal();
    term.OutIsTerminal = platform::StdoutIsTerminal();
    // The question goes to stderr, the answer comes from stdin: both must be the terminal.
    term.CanAsk = term.ErrIsTerminal && platform::StdinIsTerminal();
    return setupzip::Run(argc, argv, term);
}
