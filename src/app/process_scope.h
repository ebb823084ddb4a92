#pragma once

namespace host {

// What the program sets up for its main thread before anything else and undoes at its very end.
// On Windows: the console and the single-threaded COM apartment
// (step 2), which the platform facilities rely on. Elsewhere it does nothing.
class ProcessScope {
public:
    ProcessScope();
#ifdef _WIN32
    ~ProcessScope();
#endif
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

#ifdef _WIN32
private:
    bool _comInitialized = false;
#endif
};

} // namespace host
