#pragma once

#include <QByteArray>

// Practices larger than the demo one, for benchmarks of the whole session: the
// demo index's device entries copied round-robin with new ids, serials and rooms.
class GeneratedPractice {
public:
    // The demo practice index (tests/data/practice-index-demo.json).
    static QByteArray DemoIndex();
    // The demo practice with `count` devices.
    static QByteArray Index(int count);
    // Stores every second device of the index complete (as pages would have
    // left it, dated up to yesterday) below the data folder the environment names.
    static bool SeedHalf(const QByteArray& indexJson);
    // Stores every device of the index complete, each volume with `volumeSlices` slices.
    static bool SeedAll(const QByteArray& indexJson, int volumeSlices, QString* error = nullptr);

private:
    static bool SeedEvery(const QByteArray& indexJson, int step, int volumeSlices, QString* error);
};
