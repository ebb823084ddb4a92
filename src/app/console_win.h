#pragma once

namespace host {

// Gives the program's standard output and error a console: the console of the parent process
// (a command prompt the program was started from), or, when there is none and a debugger is
// attached, a new console. Otherwise the program runs without one (started by a double click).
void attachConsole();

} // namespace host
