#include "imaging/io/ImagingLibrary.h"

#include <gtest/gtest.h>

namespace {

// The imaging libraries are set up once per test executable, as the program does at start.
class ImagingTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ImagingLibrary::Initialise(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ImagingTestEnvironment);

} // namespace
