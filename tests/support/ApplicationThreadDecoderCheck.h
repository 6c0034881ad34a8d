#pragma once

// The window's thread never calls the decoder helper. While this check is
// on, a helper request made on the application's thread fails the running
// test, naming the request, its input and the calls that led to it. The
// suites that drive windows, frames and pages turn it on for all their tests
// (TestMain); others for the tests that drive dialogs (Scope).
namespace ApplicationThreadDecoderCheck {

// On for the whole executable.
void Install();

// On while it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// A loader's own test in such a suite calls the loader directly: allowed
// while it lives.
class Allow {
public:
    Allow();
    ~Allow();
    Allow(const Allow&) = delete;
    Allow& operator=(const Allow&) = delete;
};

// Requests the check caught so far (the check's own test).
int Caught();

} // namespace ApplicationThreadDecoderCheck
