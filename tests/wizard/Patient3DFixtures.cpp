// The imaging suite's volume fixtures (GDCM-written slices, multi-frame files
// and DICOMDIRs), built into this suite as well.
#include "tests/imaging/DicomVolumeFixtures.cpp"

#include "imaging/io/ImagingLibrary.h"

#include <gtest/gtest.h>

namespace {

class VolumeFixturesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ImagingLibrary::Initialise(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new VolumeFixturesEnvironment);

} // namespace
