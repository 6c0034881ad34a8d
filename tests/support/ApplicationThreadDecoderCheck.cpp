/*
 * Fails the running test when a decoder request is made on the application's thread. The handler
 * given to DecoderClient stays in place once set; the counters decide whether it reports. They are
 * counts and not flags, so scopes can nest: the check is on while g_on is above 0 and silent while
 * at least one Allow lives.
 */
#include "ApplicationThreadDecoderCheck.h"

#include "imaging/io/DecoderClient.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <string>

namespace {

std::atomic_int g_on { 0 };
std::atomic_int g_allowed { 0 };
std::atomic_int g_caught { 0 };

// The callers, demangled where the executable exports their names.
std::string Callers()
{
    void* frames[32];
    const int count = ::backtrace(frames, 32);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text;
    // The first frames are this check and DecoderClient::Call.
    for (int i = 2; symbols && i < count; ++i) {
        // A frame such as "prog(_ZN3FooEv+0x1a)" yields "_ZN3FooEv" between the bracket and the
        // plus, which becomes "Foo()". Without a name there, or when demangling fails, the raw
        // line is kept.
        std::string line = symbols.get()[i];
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            if (status == 0 && name)
                line = name.get();
        }
        text += "  " + line + "\n";
    }
    return text;
}

void OnApplicationThreadCall(DecoderRequestKind kind, const QString& label)
{
    if (g_on.load() == 0 || g_allowed.load() > 0)
        return;
    // Counted before the failure is added, so Caught() includes this request.
    ++g_caught;
    ADD_FAILURE() << "Decoder helper called on the application's thread (request kind " << std::uint32_t(kind)
                  << ", input " << label.toStdString() << "); called from:\n"
                  << Callers();
}

void Hook()
{
    DecoderClient::SetApplicationThreadCallHandler(&OnApplicationThreadCall);
}

} // namespace

namespace ApplicationThreadDecoderCheck {

void Install()
{
    Hook();
    ++g_on;
}

Scope::Scope()
{
    Hook();
    ++g_on;
}

Scope::~Scope() { --g_on; }

Allow::Allow() { ++g_allowed; }

Allow::~Allow() { --g_allowed; }

int Caught() { return g_caught.load(); }

} // namespace ApplicationThreadDecoderCheck
