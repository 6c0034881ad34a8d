#include "imaging/io/ImagingLibrary.h"

#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmTrace.h>

#include <QImageReader>

#include <atomic>
#include <mutex>

namespace {
std::once_flag g_once;
std::atomic<bool> g_initialised { false };
} // namespace

void ImagingLibrary::Initialise()
{
    std::call_once(g_once, [] {
        // The dictionaries are built here, before any worker thread reads them.
        gdcm::Global& global = gdcm::Global::GetInstance();
        (void)global.GetDicts();
        // GDCM would print every oddity of a file to stderr; errors reach the user as results instead.
        gdcm::Trace::DebugOff();
        gdcm::Trace::WarningOff();
        gdcm::Trace::ErrorOff();
        // gdcm::ImageHelper's switches stay at their defaults: nothing sets them.
        // Every image up to the program's own limit (512 MiB decoded) may be read.
        QImageReader::setAllocationLimit(512);
        g_initialised = true;
    });
}

bool ImagingLibrary::IsInitialised() { return g_initialised; }
