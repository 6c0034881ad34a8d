/*
 * Checks that reading many DICOM headers at once needs few decoder requests and still gives a
 * separate result per file, in the order of the paths. The batch tests write small files to a
 * temporary folder, open an import scope, call ImageLoader::ReadDicomHeaders and, where the number
 * of requests matters, compare DecoderClient::RequestsSent before and after. The tests after them
 * take the layers below on their own: the byte form of a batch reply, and the passing of
 * descriptors over a socket pair. The last test checks that a helper call made on the test's own
 * thread is reported while the check is on.
 */
#include "imaging/io/DecoderChannel.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/ImageLoader.h"
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "tests/support/DicomFixtureWriter.h"

#include <gtest/gtest-spi.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

// A request as a window would make it; its name must appear in the report
// (external linkage: the executable exports it).
void ApplicationThreadCheckProbe()
{
    DecoderClient::Reply reply;
    // The result is dropped: the tests using this probe only care which thread made the call.
    DecoderClient::Call(DecoderRequestKind::PdfPageCount, QByteArray(), QStringLiteral("probe.pdf"), nullptr, &reply);
}

namespace {

// Helpers started here may run the test kinds (an input that aborts the
// helper): each test starts from an empty pool and leaves one behind.
class DecoderBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DecoderClient::ShutDownIdle();
        // A helper gets its environment when it starts, so the variable reaches only helpers
        // started from here on. That is why the idle ones are ended first.
        qputenv("TERVAN_DECODER_TEST_KINDS", "1");
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        // Helpers started during the test still carry the variable, so they have to go as well as
        // the variable itself.
        DecoderClient::ShutDownIdle();
        qunsetenv("TERVAN_DECODER_TEST_KINDS");
    }

    // Callers give their files different widths, so a header read back tells which file it came
    // from.
    QString WriteDicom(const QString& name, int columns, const QByteArray& patient = "Muster^Max")
    {
        DicomFixture fixture;
        fixture.columns = columns;
        fixture.rows = 3;
        fixture.pixels = DicomFixtureWriter::GrayPixels(columns, 3, 1, 16, [](int x, int y, int) { return x + y; });
        fixture.Add(0x0008, 0x0060, QStringLiteral("CS"), "DX");
        fixture.Add(0x0010, 0x0010, QStringLiteral("PN"), patient);
        const QString path = m_dir.filePath(name);
        QString error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(DicomFixtureWriter::WriteFile(fixture, path, &error)) << error.toStdString();
        return path;
    }

    // The QFile is flushed and closed when the function returns, so the content is on disk before
    // the caller uses the path.
    QString WriteBytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file that passes the program's own look (DICM at 128) but is cut short.
    QString WriteDamaged(const QString& name)
    {
        QByteArray bytes(128, '\0');
        bytes += "DICM";
        bytes += QByteArray::fromHex("02001000555419003132");
        return WriteBytes(name, bytes);
    }

    // gtest makes a new fixture object per test, so files of the same name in two tests do not
    // meet.
    QTemporaryDir m_dir;
};

TEST_F(DecoderBatchTest, EachFileOfABatchHasItsOwnResultInOneRequest)
{
    // The good files stand first and last with the three bad ones between them, so a failure that
    // shifted the later results would show in the width and name of the last one.
    const QStringList paths = { WriteDicom(QStringLiteral("a.dcm"), 5), WriteDamaged(QStringLiteral("b.dcm")),
                                WriteBytes(QStringLiteral("c.png"), "no dicom at all"),
                                m_dir.filePath(QStringLiteral("missing.dcm")),
                                WriteDicom(QStringLiteral("e.dcm"), 7, "Beispiel^Eva") };
    // The counter runs on across tests, so only the difference between two readings says
    // something.
    const std::uint64_t before = DecoderClient::RequestsSent();
    DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    const std::vector<ImageLoader::HeaderRead> read = ImageLoader::ReadDicomHeaders(paths);
    EXPECT_EQ(DecoderClient::RequestsSent() - before, 1u);
    ASSERT_EQ(read.size(), 5u);
    ASSERT_TRUE(read[0].result.ok()) << read[0].result.ErrorText().toStdString();
    EXPECT_EQ(read[0].params.width, 5);
    EXPECT_EQ(read[0].params.tags.GetTagText(0x0010, 0x0010).trimmed(), QStringLiteral("Muster^Max"));
    EXPECT_FALSE(read[1].result.ok());
    EXPECT_EQ(read[2].result.code, ImagingCode::FormatIncorrect);
    EXPECT_EQ(read[3].result.code, ImagingCode::FileNotFound);
    ASSERT_TRUE(read[4].result.ok()) << read[4].result.ErrorText().toStdString();
    EXPECT_EQ(read[4].params.width, 7);
    EXPECT_EQ(read[4].params.tags.GetTagText(0x0010, 0x0010).trimmed(), QStringLiteral("Beispiel^Eva"));

    // The same answers as one file at a time.
    ImageParams single;
    // No separate tag list is passed; the tags compared below come from params. Both sides are raw
    // text, so padding has to agree too.
    ASSERT_TRUE(ImageLoader::ReadDicomHeader(paths[4], nullptr, &single).ok());
    EXPECT_EQ(single.width, read[4].params.width);
    EXPECT_EQ(single.tags.GetTagText(0x0010, 0x0010), read[4].params.tags.GetTagText(0x0010, 0x0010));
}

TEST_F(DecoderBatchTest, MoreFilesThanOneFrameCarriesAreSplit)
{
    const QString one = WriteDicom(QStringLiteral("one.dcm"), 4);
    const QString two = WriteDicom(QStringLiteral("two.dcm"), 6);
    QStringList paths;
    // Two full requests and a rest of three: if the limit were 10, the 23 paths would go out as
    // 10, 10 and 3.
    const int count = int(DecoderClient::MaxInputsPerRequest) * 2 + 3;
    // The widths run 4, 6, 4, 4, 6, 4 and so on, so results moved by one or two places would not
    // match. The same two files repeat, and a repeated path still gets its own result.
    for (int i = 0; i < count; ++i)
        paths << (i % 3 == 1 ? two : one);
    const std::uint64_t before = DecoderClient::RequestsSent();
    DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    const std::vector<ImageLoader::HeaderRead> read = ImageLoader::ReadDicomHeaders(paths);
    EXPECT_EQ(DecoderClient::RequestsSent() - before, 3u);
    ASSERT_EQ(read.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(read[std::size_t(i)].result.ok()) << i;
        EXPECT_EQ(read[std::size_t(i)].params.width, i % 3 == 1 ? 6 : 4) << i;
    }
}

TEST_F(DecoderBatchTest, AHelperKilledMidBatchCostsOnlyTheFileItDiedOn)
{
    // The marker text fills the first 12 bytes of the preamble and zeros fill it up to 128. With
    // DICM behind it the file passes the program's own look and reaches the helper, which aborts
    // on it because the fixture allows the test kinds.
    QByteArray killer("tervan-abort");
    killer.resize(128, '\0');
    killer += "DICM";
    const QStringList paths = { WriteDicom(QStringLiteral("a.dcm"), 5),
                                WriteBytes(QStringLiteral("killer.dcm"), killer),
                                WriteDicom(QStringLiteral("c.dcm"), 9) };
    DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    const std::vector<ImageLoader::HeaderRead> read = ImageLoader::ReadDicomHeaders(paths);
    ASSERT_EQ(read.size(), 3u);
    ASSERT_TRUE(read[0].result.ok()) << read[0].result.ErrorText().toStdString();
    EXPECT_EQ(read[0].params.width, 5);
    EXPECT_FALSE(read[1].result.ok());
    // This file stands behind the killer, so its width of 9 shows that the batch goes on after the
    // helper's death.
    ASSERT_TRUE(read[2].result.ok()) << read[2].result.ErrorText().toStdString();
    EXPECT_EQ(read[2].params.width, 9);
}

TEST(DecoderBatchReply, ARepliesThatDoesNotMatchItsInputsIsRefused)
{
    DicomSetBatchReply reply;
    reply.items.resize(2);
    reply.items[0].result = ImagingResult::Success();
    reply.items[1].result = ImagingResult::Failure(ImagingCode::FormatIncorrect);
    const QByteArray body = reply.ToBytes();

    DicomSetBatchReply read;
    // The second argument is the number of inputs that were sent. The body must hold exactly that
    // many results and end after the last one.
    ASSERT_TRUE(read.FromBytes(body, 2));
    EXPECT_TRUE(read.items[0].result.ok());
    EXPECT_EQ(read.items[1].result.code, ImagingCode::FormatIncorrect);
    EXPECT_FALSE(read.FromBytes(body, 3));                  // fewer results than inputs
    EXPECT_FALSE(read.FromBytes(body, 1));                  // more
    EXPECT_FALSE(read.FromBytes(body + "x", 2));            // bytes after the last
    EXPECT_FALSE(read.FromBytes(body.left(body.size() - 3), 2)); // one cut short
}

TEST(DecoderBatchChannel, AFrameCarriesUpToItsLimitOfDescriptors)
{
    int sv[2] = { -1, -1 };
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    DecoderChannel sender(sv[0]);
    DecoderChannel receiver(sv[1]);
    std::vector<int> fds;
    for (std::size_t i = 0; i < DecoderChannel::MaxFdsPerFrame; ++i)
        fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(sender.Send("body", DecoderChannel::Fds(fds)), DecoderChannel::Status::Ok);
    QByteArray payload;
    std::vector<int> received;
    // Descriptors passed over a Unix socket arrive as new numbers in the receiving process, so the
    // received ones are closed here and the originals separately at the end.
    ASSERT_EQ(receiver.ReceiveFds(&payload, &received), DecoderChannel::Status::Ok);
    EXPECT_EQ(payload, QByteArray("body"));
    EXPECT_EQ(received.size(), DecoderChannel::MaxFdsPerFrame);
    for (int fd : received)
        ::close(fd);

    // A reader of one descriptor refuses a frame with several.
    ASSERT_EQ(sender.Send("two", DecoderChannel::Fds({ fds[0], fds[1] })), DecoderChannel::Status::Ok);
    int one = -1;
    // Sending succeeded; it is the receiver that refuses. The descriptor stays -1, so the caller
    // has nothing to close.
    EXPECT_EQ(receiver.Receive(&payload, &one), DecoderChannel::Status::Failed);
    EXPECT_EQ(one, -1);

    // One more than the limit is never sent.
    std::vector<int> tooMany = fds;
    // Repeating a descriptor is enough to exceed the limit, since the count decides and not
    // whether they differ.
    tooMany.push_back(fds[0]);
    EXPECT_EQ(sender.Send("many", DecoderChannel::Fds(tooMany)), DecoderChannel::Status::Failed);
    for (int fd : fds)
        ::close(fd);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(ApplicationThreadCheck, AHelperCallOnTheWindowsThreadFailsTheTestAndNamesItsCaller)
{
    const int before = ApplicationThreadDecoderCheck::Caught();
    {
        const ApplicationThreadDecoderCheck::Scope check;
        // The macro takes the expected failure out of this test's result and fails if there is
        // none or if its text lacks the probe's name.
        EXPECT_NONFATAL_FAILURE(ApplicationThreadCheckProbe(), "ApplicationThreadCheckProbe");
        // The same from a worker is what the rule asks for.
        std::thread worker([] { ApplicationThreadCheckProbe(); });
        // Joined inside the block, so the worker's call surely happens while the check is still
        // on.
        worker.join();
        // A loader's own test may call directly.
        const ApplicationThreadDecoderCheck::Allow direct;
        ApplicationThreadCheckProbe();
    }
    // Off again outside the scope.
    ApplicationThreadCheckProbe();
    // Of the four probe calls only the first counts: the others ran on a worker, under Allow and
    // after the scope had ended.
    EXPECT_EQ(ApplicationThreadDecoderCheck::Caught(), before + 1);
}

} // namespace
