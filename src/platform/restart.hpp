#pragma once

// Ending the program and starting it again. In the running program neither call returns; the
// in-memory platform of the tests records the call and returns, so callers must not rely on it.
namespace vensilor::platform {

class Process {
public:
    virtual ~Process() = default;

    // Ends the program with this exit code (the platform's event loop ends first).
    virtual void exit(int code) = 0;
    // Releases what a new instance would need (the single-instance hold), starts the program's
    // executable again with the same arguments and ends this process.
    virtual void restart() = 0;
};

} // namespace vensilor::platform
