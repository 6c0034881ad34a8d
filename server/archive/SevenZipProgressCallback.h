#pragma once

#include <QtGlobal>

#include <functional>

// Progress of packing or unpacking as the 7-Zip library reports it: a total
// (isTotal true) whenever the library announces one, then positions (bytes
// processed so far). Return false to cancel; the operation then fails as
// cancelled. May be called on a worker thread of the library, never on two
// threads at once.
using SevenZipProgressCallback = std::function<bool(bool isTotal, quint64 value)>;
