/*
 * Relies on the global test environment having run the setup before any test, then repeats it and
 * reads Qt's limit.
 */
#include "imaging/io/ImagingLibrary.h"

#include <gtest/gtest.h>

#include <QImageReader>

TEST(ImagingLibraryTest, InitialiseRunsOnceAndRaisesTheImageReaderLimit)
{
    EXPECT_TRUE(ImagingLibrary::IsInitialised());
    ImagingLibrary::Initialise(); // a second call changes nothing
    EXPECT_TRUE(ImagingLibrary::IsInitialised());
    EXPECT_EQ(QImageReader::allocationLimit(), 512);
}
