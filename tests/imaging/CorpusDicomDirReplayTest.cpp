// Every malformed DICOMDIR of the corpus goes through ReadDICOMDIR in a child
// process with a bounded address space and must give the result code its
// line in "expected" names; a corpus file without a line fails.

#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/resource.h>

namespace {

const QString kCorpus = QStringLiteral(TERVAN_TEST_DATA_DIR "/imaging/corpus/dicomdir");
constexpr rlim_t kAddressSpace = rlim_t(3) << 30;

QMap<QString, int> ExpectedCodes()
{
    QMap<QString, int> codes;
    QFile file(kCorpus + QStringLiteral("/expected"));
    if (!file.open(QIODevice::ReadOnly))
        return codes;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            codes.insert(QString::fromUtf8(parts.at(0)), parts.at(1).toInt());
    }
    return codes;
}

TEST(CorpusDicomDirReplayTest, EveryFileGivesItsCodeWithBoundedMemory)
{
    const QMap<QString, int> expected = ExpectedCodes();
    ASSERT_FALSE(expected.isEmpty());
    const QStringList names = QDir(kCorpus).entryList({ QStringLiteral("*.dcmdir") }, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    QTemporaryDir medium;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(expected.contains(name));
        QFile file(kCorpus + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const int code = expected.value(name);
        const QString folder = medium.path();
        const auto replay = [&] {
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer's shadow alone is larger
            const rlimit limit { kAddressSpace, kAddressSpace };
            ::setrlimit(RLIMIT_AS, &limit);
#endif
            TDICOMDIRInfoClassCollection collection;
            const int result = collection.ReadDICOMDIR(bytes, folder);
            std::_Exit(result == code ? 0 : 100 + (result & 0x7F));
        };
        EXPECT_EXIT(replay(), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
