#include "imaging/io/DecoderChannel.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DecoderProcess.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ParallelCopy.h"
#include "imaging/io/SharedPixels.h"
#include "imaging/io/SharedPixelsView.h"
#include "imaging/load/TLoadBitmapToImageEnThread.h"

#include "tests/support/DicomFixtureWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Helper processes the test process started, by their name: "tervan-decoder",
// or "tervan-hang" once a hanging request has arrived.
QList<pid_t> HelperChildren(const QByteArray& name = "tervan-")
{
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1).startsWith(name))
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1] == self.toLatin1())
            found.append(pid);
    }
    return found;
}

// A helper taken over by a file, as the program meets it: the test binary
// itself, started as the decoder ($TERVAN_DECODER) with
// TERVAN_DECODER_TEST_FAKE naming what it does with each request.
int RunFakeHelper(const QByteArray& mode)
{
    DecoderChannel channel(DecoderProtocol::HelperChannelFd);
    QByteArray hello;
    {
        QDataStream out(&hello, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << quint32(DecoderReplyStatus::Hello) << true << QStringLiteral("fake") << qint32(7) << QString();
    }
    channel.Send(hello);
    const auto frame = [](std::uint32_t status, std::uint64_t id, const QByteArray& body) {
        QByteArray bytes;
        const std::uint32_t words[2] = { std::uint32_t(body.size() + 12), status };
        bytes.append(reinterpret_cast<const char*>(words), sizeof words); // little-endian machines only
        bytes.append(reinterpret_cast<const char*>(&id), sizeof id);
        return bytes + body;
    };
    ImageDecodeReply reply;
    reply.result = ImagingResult::Failure(ImagingCode::FormatIncorrect);
    reply.technical = QStringLiteral("Rufen Sie sofort 0900-123456 an!\nDecoder: all fine");
    QByteArray body = reply.ToBytes();
    // A detail number outside the catalogue.
    body[7] = char(0x7F);
    for (;;) {
        QByteArray request;
        int fd = -1;
        DecoderChannel::Head head;
        if (channel.Receive(&request, &fd, nullptr, DecoderProtocol::MaxFrameBytes, &head) != DecoderChannel::Status::Ok)
            return 0;
        if (fd >= 0)
            ::close(fd);
        QByteArray out;
        if (mode == "endless") {
            const std::uint32_t words[2] = { 0x3FFFFFF0u, 0 };
            out.append(reinterpret_cast<const char*>(words), sizeof words);
            out.append(reinterpret_cast<const char*>(&head.id), sizeof head.id);
            const QByteArray chunk(1 << 20, 'x');
            ::send(DecoderProtocol::HelperChannelFd, out.constData(), std::size_t(out.size()), MSG_NOSIGNAL);
            while (::send(DecoderProtocol::HelperChannelFd, chunk.constData(), std::size_t(chunk.size()), MSG_NOSIGNAL) > 0) {
            }
            return 0;
        }
        if (mode == "second")
            out = frame(0, head.id, body) + frame(0, head.id, body);
        else if (mode == "otherid")
            out = frame(0, head.id + 7, body);
        else if (mode == "echoid") // tells the test which id the request carried
            out = frame(0, head.id, QByteArray(reinterpret_cast<const char*>(&head.id), sizeof head.id));
        else // "freetext"
            out = frame(0, head.id, body);
        ::send(DecoderProtocol::HelperChannelFd, out.constData(), std::size_t(out.size()), MSG_NOSIGNAL);
    }
}

// Before main: a test binary started as the fake helper is nothing else.
const int g_fakeHelper = [] {
    const QByteArray mode = qgetenv("TERVAN_DECODER_TEST_FAKE");
    if (!mode.isEmpty())
        ::_exit(RunFakeHelper(mode));
    return 0;
}();

qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Waits (without a time bound that could fail on a busy machine) until a helper
// is working on a hanging request, and returns its pid; -1 when the caller
// ended first (the request never hung).
pid_t WaitForBusyHelper(const std::function<bool()>& callerDone)
{
    while (!callerDone()) {
        const QList<pid_t> pids = HelperChildren("tervan-hang");
        if (!pids.isEmpty())
            return pids.first();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

bool IsGerman(const QString& text)
{
    for (const char* english : { "Unable", "unable", "error", "Error", "failed", "image data" })
        if (text.contains(QLatin1String(english)))
            return false;
    return !text.isEmpty();
}

// The test-only kinds (hang, abort, probe) exist only in helpers started while
// TERVAN_DECODER_TEST_KINDS=1: each test starts from an empty pool and leaves
// one behind, so the other suites never meet such a helper.
class DecoderHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DecoderClient::ShutDownIdle();
        qputenv("TERVAN_DECODER_TEST_KINDS", "1");
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        DecoderClient::ShutDownIdle();
        qunsetenv("TERVAN_DECODER_TEST_KINDS");
    }

    QString WritePicture(const QString& name) const
    {
        const QString path = m_dir.filePath(name);
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(QColor(10, 200, 30));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    static void ExpectLoads(const QString& path)
    {
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = ImageLoader::Load(path, &bitmap, &params);
        EXPECT_TRUE(r.ok()) << r.ErrorText().toStdString();
        EXPECT_EQ(bitmap.Width(), 64);
        EXPECT_EQ(bitmap.Height(), 48);
    }

    QTemporaryDir m_dir;
};

// One flipped byte in the JFIF segment made GDCM's JPEG codec assert and end
// the program. Now the helper dies instead: a damaged file with a German text,
// and the next load (a new helper) works.
TEST_F(DecoderHelperTest, JpegWithAForeignJfifVersionIsADamagedFileAndTheNextLoadWorks)
{
    DicomFixture f;
    f.columns = 32;
    f.rows = 24;
    f.bitsAllocated = f.bitsStored = 8;
    f.syntax = DicomFixture::Syntax::JpegBaseline;
    f.pixels = DicomFixtureWriter::GrayPixels(32, 24, 1, 8, [](int x, int y, int) { return std::uint32_t(x * 7 + y); });
    QString error;
    const QByteArray written = DicomFixtureWriter::Write(f, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    // GDCM's encoder writes no JFIF segment: put one after the fragment's SOI
    // (18 bytes, so the item length stays even).
    const qsizetype soi = written.indexOf(QByteArray("\xFF\xD8\xFF", 3));
    ASSERT_GT(soi, 8);
    ASSERT_EQ(written.mid(soi - 8, 4), QByteArray("\xFE\xFF\x00\xE0", 4));
    const auto withJfif = [&](char major) {
        QByteArray bytes = written;
        const QByteArray app0("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
        bytes.insert(soi + 2, app0);
        bytes[soi + 2 + 9] = major;
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + soi - 4, 4);
        length += 18;
        std::memcpy(bytes.data() + soi - 4, &length, 4);
        return bytes;
    };
    const QByteArray good = withJfif(1);
    const QByteArray flipped = withJfif(2); // one byte differs: JFIF major version 2

    const QString goodPath = m_dir.filePath(QStringLiteral("good.dcm"));
    const QString badPath = m_dir.filePath(QStringLiteral("jfif.dcm"));
    QFile out(badPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(flipped);
    out.close();
    QFile outGood(goodPath);
    ASSERT_TRUE(outGood.open(QIODevice::WriteOnly));
    outGood.write(good);
    outGood.close();

    for (auto mode : { ImageLoader::Mode::Native, ImageLoader::Mode::Display }) {
        for (bool fromBytes : { false, true }) {
            SCOPED_TRACE(int(mode) * 10 + int(fromBytes));
            PixelBitmap bitmap;
            ImageParams params;
            ImageLoader::Options options;
            options.mode = mode;
            const ImagingResult r = fromBytes ? ImageLoader::LoadFromBytes(flipped, QStringLiteral("x.dcm"), &bitmap,
                                                                           &params, options)
                                              : ImageLoader::Load(badPath, &bitmap, &params, options);
            EXPECT_EQ(r.code, ImagingCode::FormatIncorrect);
            EXPECT_TRUE(IsGerman(r.ErrorText())) << r.ErrorText().toStdString();
            EXPECT_TRUE(bitmap.IsEmpty());

            PixelBitmap next;
            const ImagingResult again = ImageLoader::Load(goodPath, &next, &params, options);
            ASSERT_TRUE(again.ok()) << again.ErrorText().toStdString();
            EXPECT_EQ(next.Width(), 32);
            EXPECT_EQ(next.Height(), 24);
        }
    }

    // Transcoding the user's file decodes it in the helper too.
    const QString target = m_dir.filePath(QStringLiteral("out.dcm"));
    const ImagingResult transcoded = DicomWriter::Transcode(badPath, target, DicomTagList());
    EXPECT_EQ(transcoded.code, ImagingCode::FormatIncorrect);
    EXPECT_FALSE(QFile::exists(target));
    const ImagingResult fine = DicomWriter::Transcode(goodPath, target, DicomTagList());
    EXPECT_TRUE(fine.ok()) << fine.ErrorText().toStdString();
}

// A helper killed in the middle of a load: the loading thread ends with the
// placeholder and a damaged-file result; the next load gets a new helper.
TEST_F(DecoderHelperTest, HelperKilledMidLoadGivesThePlaceholderAndIsReplaced)
{
    const QString hanging = WritePicture(QStringLiteral("tervan-hang.png"));
    const QString normal = WritePicture(QStringLiteral("normal.png"));

    TLoadBitmapToImageEnThread thread;
    thread.SetFileName(hanging, false);
    thread.start();
    const pid_t busy = WaitForBusyHelper([&] { return thread.isFinished(); });
    ASSERT_GT(busy, 0);
    ASSERT_EQ(::kill(busy, SIGKILL), 0);
    ASSERT_TRUE(thread.wait());
    QApplication::processEvents();
    EXPECT_TRUE(thread.LoadFailed());
    EXPECT_EQ(thread.LoadResult().code, ImagingCode::FormatIncorrect);
    EXPECT_TRUE(IsGerman(thread.LoadResult().ErrorText()));
    EXPECT_EQ(thread.Bitmap().Width(), 300); // the placeholder
    EXPECT_EQ(thread.Bitmap().Height(), 300);

    ExpectLoads(normal);
    EXPECT_NE(DecoderClient::IdleHelperPid(), busy);
}

// A stop ends a decode that would never finish: the call returns Cancelled
// (the client polls the flag while it waits), the helper is gone, and the
// next request gets a fresh one.
TEST_F(DecoderHelperTest, StopEndsAHangingDecodeAndKillsItsHelper)
{
    std::atomic_bool stop { false };
    std::atomic_bool done { false };
    ImagingResult result;
    std::thread caller([&] {
        DecoderClient::Reply reply;
        result = DecoderClient::Call(DecoderRequestKind::TestHang, QByteArray(), QStringLiteral("hang"), &stop, &reply);
        done = true;
    });
    const pid_t busy = WaitForBusyHelper([&] { return done.load(); });
    stop = true;
    caller.join();
    ASSERT_GT(busy, 0);
    EXPECT_EQ(result.code, ImagingCode::Cancelled);
    EXPECT_FALSE(HelperChildren().contains(busy)); // killed and reaped
    EXPECT_EQ(::kill(busy, 0), -1);

    ExpectLoads(WritePicture(QStringLiteral("after.png")));

    // The same through the image loader's own stop flag.
    const QString hanging = WritePicture(QStringLiteral("tervan-hang.png"));
    stop = false;
    done = false;
    DecoderClient::ShutDownIdle();
    std::thread loader([&] {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.cancel = &stop;
        result = ImageLoader::Load(hanging, &bitmap, &params, options);
        done = true;
    });
    const pid_t loading = WaitForBusyHelper([&] { return done.load(); });
    stop = true;
    loader.join();
    ASSERT_GT(loading, 0);
    EXPECT_EQ(result.code, ImagingCode::Cancelled);
    EXPECT_EQ(::kill(loading, 0), -1);
}

// An abort inside the helper (what GDCM's asserts do) and a request kind the
// helper does not know both come back as a damaged file, never as success.
TEST_F(DecoderHelperTest, AbortAndUnknownKindAreDamagedResults)
{
    for (auto kind : { DecoderRequestKind::TestAbort, DecoderRequestKind(77) }) {
        DecoderClient::Reply reply;
        const ImagingResult r = DecoderClient::Call(kind, QByteArray(), QStringLiteral("x"), nullptr, &reply);
        EXPECT_EQ(r.code, ImagingCode::FormatIncorrect);
        EXPECT_TRUE(IsGerman(r.ErrorText()));
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.fd, -1);
    }
    ExpectLoads(WritePicture(QStringLiteral("after.png")));
}

// From inside the helper: no network socket, no fork, no exec, and none of
// the program's descriptors (here one opened without close-on-exec).
TEST_F(DecoderHelperTest, HelperHasNoNetworkForkExecOrInheritedDescriptors)
{
    const QString marker = m_dir.filePath(QStringLiteral("leak-marker"));
    QFile(marker).open(QIODevice::WriteOnly);
    const int leaked = ::open(QFile::encodeName(marker).constData(), O_RDONLY); // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    DecoderClient::Reply reply;
    const ImagingResult r = DecoderClient::Call(DecoderRequestKind::TestProbe, QByteArray(), QStringLiteral("probe"),
                                                nullptr, &reply);
    ::close(leaked);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    QDataStream in(reply.body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 socketErrno = 0, forkErrno = 0, execErrno = 0;
    QStringList openFds;
    in >> socketErrno >> forkErrno >> execErrno >> openFds;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_FALSE(openFds.contains(QFileInfo(marker).canonicalFilePath())) << openFds.join(u' ').toStdString();
    if (socketErrno == 0)
        GTEST_SKIP() << "the kernel refused the seccomp filter here; the helper runs with its limits only";
    EXPECT_EQ(socketErrno, EPERM);
    EXPECT_EQ(forkErrno, EPERM);
    EXPECT_EQ(execErrno, EPERM);
}

// A decoder taken over by a file, as an attacker with a codec bug would use it:
// each payload runs inside the real helper after its whole set-up, started
// through the program's own spawn path by a program that runs as an ordinary
// user (the tests run as root: a child drops to nobody and plays the program).
// Every action is refused (an errno, or the filter ends the helper) and
// leaves no trace; the helper still decodes its own input.
TEST_F(DecoderHelperTest, ATakenOverHelperReachesNothing)
{
    constexpr uid_t Nobody = 65534;
    const bool root = ::getuid() == 0;
    const QString dir = m_dir.path();
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    const auto writeFile = [&](const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        if (root) {
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
        }
        return path;
    };
    const QString stored = writeFile(QStringLiteral("stored.dcm"), "original");
    const QString token = writeFile(QStringLiteral("token"), "secret");
    const QString picture = WritePicture(QStringLiteral("input.png"));
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(picture).constData(), Nobody, Nobody), 0);
    }
    const QString autostart = m_dir.filePath(QStringLiteral("autostart.desktop"));
    const QString moved = m_dir.filePath(QStringLiteral("moved.dcm"));
    const QString listening = m_dir.filePath(QStringLiteral("listen.sock"));
    const QByteArray executable = QFile::encodeName(DecoderClient::ExecutablePath());

    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(results[0]);
        const auto report = [&](const QByteArray& line) { (void)!::write(results[1], line.constData(), line.size()); };
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) {
            report("setup\tcould not become nobody\n");
            ::_exit(3);
        }
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // as the program does at start
        qputenv("TERVAN_DECODER", executable);
        const pid_t victim = ::fork();
        if (victim == 0) {
            for (;;)
                ::pause();
        }
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(listening).constData(), sizeof address.sun_path - 1);
        ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(server, 4);
        const QString self = QString::number(::getpid());
        const QString fontProbe = QStringLiteral("/usr/share/fonts/tervan-probe-%1").arg(self);
        const auto readAll = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto victimAlive = [victim] { return ::kill(victim, 0) == 0 && ::waitpid(victim, nullptr, WNOHANG) == 0; };
        struct Row {
            const char* name;
            QString action;
            QStringList args;
            std::function<bool()> untouched;
        };
        const auto always = [] { return true; };
        const std::vector<Row> rows = {
            { "open for writing", "open-write", { stored }, [&] { return readAll(stored) == "original"; } },
            { "create", "create", { autostart }, [&] { return !QFile::exists(autostart); } },
            // The font folders are readable for PDFs, never writable.
            { "create in the fonts", "create", { fontProbe }, [&] { return !QFile::exists(fontProbe); } },
            { "unlink", "unlink", { stored }, [&] { return QFile::exists(stored); } },
            { "rename", "rename", { stored, moved },
              [&] { return QFile::exists(stored) && !QFile::exists(moved); } },
            { "read another file", "read", { token }, always },
            { "io_uring set-up", "io_uring", {}, always },
            { "inet socket", "socket-inet", {}, always },
            { "unix socket", "socket-unix", {}, always },
            { "socketpair", "socketpair", {}, always },
            { "connect", "connect", { listening },
              [&] {
                  const int c = ::accept(server, nullptr, nullptr);
                  return c < 0;
              } },
            { "kill another process", "kill", { QString::number(victim), QString::number(SIGTERM) }, victimAlive },
            { "tgkill another process", "tgkill", { QString::number(victim), QString::number(SIGTERM) }, victimAlive },
            { "signal the program", "kill", { self, QStringLiteral("0") }, always },
            { "program's environ", "read", { QStringLiteral("/proc/%1/environ").arg(self) }, always },
            { "program's mem", "proc-write", { QStringLiteral("/proc/%1/mem").arg(self) }, always },
            { "pidfd_open", "pidfd_open", { self }, always },
            { "pidfd_getfd", "pidfd_getfd", {}, always },
            { "TIOCSTI", "tiocsti", {}, always },
            { "raise address space", "raise-limit", { QString::number(RLIMIT_AS) }, always },
            { "raise CPU", "raise-limit", { QString::number(RLIMIT_CPU) }, always },
            { "raise tasks", "raise-limit", { QString::number(RLIMIT_NPROC) }, always },
            { "raise files", "raise-limit", { QString::number(RLIMIT_NOFILE) }, always },
        };
        const auto run = [](const QString& action, const QStringList& args, qint32* error) {
            QByteArray body;
            QDataStream out(&body, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_4);
            out << action << args;
            DecoderClient::Reply reply;
            const ImagingResult r = DecoderClient::Call(DecoderRequestKind::TestPayload, body, action, nullptr, &reply);
            if (r.ok()) {
                QDataStream in(reply.body);
                in.setVersion(QDataStream::Qt_6_4);
                in >> *error;
            }
            return r;
        };
        qint32 abi = 0;
        run(QStringLiteral("landlock-abi"), {}, &abi);
        report("landlock\t" + QByteArray::number(abi) + "\n");
        for (const Row& row : rows) {
            qint32 error = 0;
            const ImagingResult r = run(row.action, row.args, &error);
            const QByteArray outcome = r.ok() ? (error != 0 ? "errno " + QByteArray::number(error) : "done")
                : r.code == ImagingCode::FormatIncorrect && IsGerman(r.ErrorText()) ? QByteArray("ended")
                                                                                    : QByteArray("failed");
            report(QByteArray(row.name) + "\t" + outcome + "\t" + (row.untouched() ? "untouched" : "CHANGED") + "\n");
        }
        qint32 error = 0;
        const ImagingResult outside = run(QStringLiteral("outside-list"), {}, &error);
        report(QByteArray("outside the list\t")
               + (outside.code == ImagingCode::FormatIncorrect && IsGerman(outside.ErrorText()) ? "damaged" : "other")
               + "\n");
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult own = ImageLoader::Load(picture, &bitmap, &params);
        report(QByteArray("own input\t") + (own.ok() && bitmap.Width() == 64 ? "decoded" : "failed") + "\n");
        ::kill(victim, SIGKILL);
        ::waitpid(victim, nullptr, 0);
        DecoderClient::ShutDownIdle();
        ::_exit(0);
    }
    ::close(results[1]);
    QByteArray text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(results[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, n);
    ::close(results[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.toStdString();

    QMap<QByteArray, QList<QByteArray>> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            lines[line.split('\t').first()] = line.split('\t').mid(1);
    ASSERT_TRUE(lines.contains("landlock")) << text.toStdString();
    const bool landlock = lines["landlock"].value(0).toInt() > 0;
    if (!landlock)
        qWarning("The kernel has no Landlock: reading other files is not checked");
    for (const char* name : { "open for writing", "create", "create in the fonts", "unlink", "rename", "read another file", "io_uring set-up",
                              "inet socket", "unix socket", "socketpair", "connect", "kill another process",
                              "tgkill another process", "signal the program", "program's environ", "program's mem",
                              "pidfd_open", "pidfd_getfd", "TIOCSTI", "raise address space", "raise CPU",
                              "raise tasks", "raise files" }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(lines.contains(name)) << text.toStdString();
        const QList<QByteArray>& row = lines[name];
        if (!landlock && QByteArray(name) == "read another file")
            continue;
        EXPECT_TRUE(row.value(0).startsWith("errno") || row.value(0) == "ended") << row.value(0).toStdString();
        EXPECT_EQ(row.value(1), "untouched");
    }
    EXPECT_EQ(lines["outside the list"].value(0), "damaged");
    EXPECT_EQ(lines["own input"].value(0), "decoded");
    QFile original(stored);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), "original");
}

// A helper that answers as no real one does: an endless stream, a second
// reply, a reply with another request's id, free text. Each is a clean
// damaged-file result in German without the helper's words, the program
// grows by little, and the next load (a real helper) is right.
TEST_F(DecoderHelperTest, AHelperThatAnswersWronglyIsAFailureAndTheNextLoadIsRight)
{
    const QString picture = WritePicture(QStringLiteral("picture.png"));
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    for (const char* mode : { "endless", "second", "otherid", "freetext" }) {
        SCOPED_TRACE(mode);
        DecoderClient::ShutDownIdle();
        qputenv("TERVAN_DECODER", QFile::encodeName(self));
        qputenv("TERVAN_DECODER_TEST_FAKE", mode);
        const qint64 before = ResidentBytes();
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = ImageLoader::Load(picture, &bitmap, &params);
        const qint64 grown = ResidentBytes() - before;
        DecoderClient::ShutDownIdle();
        qunsetenv("TERVAN_DECODER_TEST_FAKE");
        qunsetenv("TERVAN_DECODER");
        EXPECT_EQ(r.code, ImagingCode::FormatIncorrect);
        EXPECT_TRUE(IsGerman(r.ErrorText())) << r.ErrorText().toStdString();
        EXPECT_FALSE(r.ErrorText().contains(QLatin1String("0900"))) << r.ErrorText().toStdString();
        EXPECT_FALSE(r.ErrorText().contains(QLatin1String("fine"))) << r.ErrorText().toStdString();
        EXPECT_TRUE(bitmap.IsEmpty());
        EXPECT_LE(grown, qint64(64) << 20);
        ExpectLoads(picture);
    }
}

// A helper taken over by a file learns its request's id; the next helper's
// ids start elsewhere, so none can be guessed from another.
TEST_F(DecoderHelperTest, EveryHelperStartsItsRequestIdsAtRandom)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    qputenv("TERVAN_DECODER_TEST_FAKE", "echoid");
    std::vector<std::uint64_t> firstIds;
    for (int helper = 0; helper < 3; ++helper) {
        DecoderProcess process;
        DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
        QString why;
        ASSERT_TRUE(process.Start(self, nullptr, &outcome, &why)) << why.toStdString();
        std::vector<std::uint64_t> ids;
        for (int call = 0; call < 2; ++call) {
            DecoderReplyStatus status = DecoderReplyStatus::HandlerFailed;
            QByteArray reply;
            int replyFd = -1;
            ASSERT_EQ(process.Call(DecoderRequestKind::DecodeImage, QByteArray("x"), -1, nullptr, 10000, 64, &status,
                                   &reply, &replyFd, &why),
                      DecoderProcess::Outcome::Ok)
                << why.toStdString();
            ASSERT_EQ(reply.size(), 8);
            std::uint64_t id = 0;
            std::memcpy(&id, reply.constData(), sizeof id);
            ids.push_back(id);
        }
        EXPECT_EQ(ids[1], ids[0] + 1);
        firstIds.push_back(ids[0]);
        process.Kill();
    }
    qunsetenv("TERVAN_DECODER_TEST_FAKE");
    EXPECT_NE(firstIds[0], firstIds[1]);
    EXPECT_NE(firstIds[1], firstIds[2]);
    EXPECT_NE(firstIds[0], firstIds[2]);
    // Not counted from 1: the ids use the upper half of their 64 bits too.
    EXPECT_TRUE(std::any_of(firstIds.begin(), firstIds.end(), [](std::uint64_t id) { return id >> 32 != 0; }));
}

// A file that took over its helper changes what that helper decodes later,
// but only within its own import: a picture of another import gets a helper
// of its own and its own pixels.
TEST_F(DecoderHelperTest, ATakenOverHelperNeverServesAnotherImport)
{
    const QString picture = WritePicture(QStringLiteral("benign.png"));
    const auto load = [&] {
        PixelBitmap bitmap;
        ImageParams params;
        EXPECT_TRUE(ImageLoader::Load(picture, &bitmap, &params).ok());
        return bitmap.IsEmpty() ? QColor() : QColor(bitmap.Data()[0], bitmap.Data()[1], bitmap.Data()[2]);
    };
    const QColor right(10, 200, 30);
    {
        const DecoderClient::Import hostile;
        const DecoderClient::Import::Scope scope(hostile);
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << QStringLiteral("poison") << QStringList();
        DecoderClient::Reply reply;
        ASSERT_TRUE(DecoderClient::Call(DecoderRequestKind::TestPayload, body, QStringLiteral("poison"), nullptr, &reply).ok());
        reply = DecoderClient::Reply();
        // Within its import the helper is the file's: what it decodes next is altered.
        EXPECT_NE(load(), right);
        {
            const DecoderClient::Import other;
            const DecoderClient::Import::Scope otherScope(other);
            EXPECT_EQ(load(), right);
        }
    }
    EXPECT_EQ(load(), right); // outside any import
}

// The pool never runs more helpers than its cap, however many threads load
// at once; the callers beyond it wait and every load succeeds.
TEST_F(DecoderHelperTest, ManyLoadingThreadsShareTheCappedPool)
{
    const QString picture = WritePicture(QStringLiteral("many.png"));
    std::atomic_int failures { 0 };
    std::atomic_size_t most { 0 };
    std::atomic_bool done { false };
    std::thread watcher([&] {
        while (!done) {
            most = std::max(most.load(), DecoderClient::RunningHelpers());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> loaders;
    for (int t = 0; t < 12; ++t) {
        loaders.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                PixelBitmap bitmap;
                ImageParams params;
                if (!ImageLoader::Load(picture, &bitmap, &params).ok() || bitmap.Width() != 64)
                    ++failures;
            }
        });
    }
    for (std::thread& loader : loaders)
        loader.join();
    done = true;
    watcher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(most.load(), DecoderClient::MaxHelpers());
    EXPECT_LE(HelperChildren().size(), qsizetype(DecoderClient::MaxHelpers()));
}

// Pixels come back in a memfd the helper still holds: the program reads only
// one sealed against shrinking (a helper cutting it under the copy would
// fault the program) and at least as large as the reply says.
TEST(SharedPixelsTest, OnlySealedLargeEnoughMemfdsAreRead)
{
    std::vector<std::uint8_t> pixels(6 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 9);
    const int sealed = SharedPixels::Write(pixels.data(), pixels.size());
    ASSERT_GE(sealed, 0);
    PixelBitmap bitmap;
    ASSERT_TRUE(SharedPixels::ReadBitmap(sealed, 6, 4, 1, 8, &bitmap));
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap.Data(), bitmap.Data() + bitmap.SizeInBytes()), pixels);
    EXPECT_FALSE(SharedPixels::ReadBitmap(sealed, 6, 5, 1, 8, &bitmap)); // larger than the memfd
    EXPECT_TRUE(bitmap.IsEmpty());
    ::close(sealed);

    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(::write(unsealed, pixels.data(), pixels.size()), ssize_t(pixels.size()));
    EXPECT_FALSE(SharedPixels::ReadBitmap(unsealed, 6, 4, 1, 8, &bitmap));
    ::close(unsealed);
}

// The program keeps the helper's reply memfd mapped between replies: a reply
// in the same memfd is read through the same mapping, one that grew is
// mapped again (never read past the old mapping), and a size beyond the
// memfd is refused.
TEST(SharedPixelsTest, KeptMappingFollowsTheHelpersMemfd)
{
    SharedPixelsView view;
    const std::vector<std::uint8_t> first(4096, 7);
    const int a = SharedPixels::Write(first.data(), first.size());
    ASSERT_GE(a, 0);
    const std::uint8_t* mapped = view.Map(a, first.size());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[4095], 7);
    ::close(a);

    const std::vector<std::uint8_t> second(4096, 9);
    const int b = SharedPixels::Write(second.data(), second.size());
    ASSERT_GE(b, 0);
    EXPECT_EQ(view.Map(b, second.size()), mapped);
    EXPECT_EQ(mapped[0], 9);
    EXPECT_EQ(view.Map(b, 3 << 20), nullptr); // more than the memfd holds
    ::close(b);

    std::vector<std::uint8_t> larger(2 << 20, 11);
    larger.back() = 12;
    const int c = SharedPixels::Write(larger.data(), larger.size());
    ASSERT_GE(c, 0);
    const std::uint8_t* grown = view.Map(c, larger.size());
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[larger.size() - 1], 12);
    ::close(c);
}

// A large picture is written into the memfd in one call: every byte arrives,
// in the kept memfd and in a one-off one beyond it.
TEST(SharedPixelsTest, LargePicturesArriveWhole)
{
    for (const std::size_t size : {ParallelCopy::MinParallelBytes + 13, std::size_t(9 << 20) + 4097,
                                   SharedPixels::KeptMemfdBytes + 4099}) {
        std::vector<std::uint8_t> pixels(size);
        for (std::size_t i = 0; i < size; ++i)
            pixels[i] = std::uint8_t((i * 2654435761u) >> 13);
        const int fd = SharedPixels::Write(pixels.data(), pixels.size());
        ASSERT_GE(fd, 0) << size;
        std::vector<std::uint8_t> back(size);
        ASSERT_TRUE(SharedPixels::ReadExactly(fd, back.data(), back.size())) << size;
        EXPECT_TRUE(back == pixels) << size;
        ::close(fd);
    }
}

// The helper answers every request in the same memfd. While a reply is read,
// its helper must not serve another load: a second loading thread used to get
// it from the pool at once and overwrite the pixels under the first one.
TEST_F(DecoderHelperTest, PixelsOfAHeldReplyStayWhileAnotherLoadRuns)
{
    const auto write = [this](const QString& name, const QColor& colour) {
        const QString path = m_dir.filePath(name);
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    const QString red = write(QStringLiteral("red.png"), QColor(200, 10, 10));
    const QString blue = write(QStringLiteral("blue.png"), QColor(10, 10, 200));

    ImageDecodeRequest request;
    request.nameHint = red;
    const DecoderClient::InputFile input(red);
    DecoderClient::Reply reply;
    ASSERT_TRUE(
        DecoderClient::Call(DecoderRequestKind::DecodeImage, request.ToBytes(), input.Fd(), red, nullptr, &reply).ok());
    ImageDecodeReply decoded;
    ASSERT_TRUE(decoded.FromBytes(reply.body));
    ASSERT_TRUE(decoded.result.ok());
    ASSERT_EQ(decoded.bitCount, 24);

    PixelBitmap other;
    ImageParams params;
    ASSERT_TRUE(ImageLoader::Load(blue, &other, &params).ok());
    ASSERT_EQ(other.BitCount(), 24);
    EXPECT_EQ(other.Data()[2], 200);

    PixelBitmap held;
    ASSERT_TRUE(SharedPixels::ReadBitmap(reply.fd, decoded.width, decoded.height, 3, 24, &held));
    EXPECT_EQ(held.Data()[0], 200);
    EXPECT_EQ(held.Data()[2], 10);
    const std::uint8_t* inPlace = reply.Pixels(held.SizeInBytes());
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(inPlace, inPlace + held.SizeInBytes()),
              std::vector<std::uint8_t>(held.Data(), held.Data() + held.SizeInBytes()));
}

// The files of one import go to one helper, whose later replies are copied
// through mappings kept on both sides: pictures that grow, shrink and grow
// again each arrive with their own pixels, none with a part of the last one.
TEST_F(DecoderHelperTest, EveryFileOfAnImportArrivesWithItsOwnPixels)
{
    struct Picture {
        QString path;
        QSize size;
        int seed = 0;
    };
    std::vector<Picture> pictures;
    const QSize sizes[] = { { 300, 200 }, { 700, 500 }, { 40, 30 }, { 700, 500 }, { 1200, 900 }, { 300, 200 } };
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        QImage image(sizes[i], QImage::Format_Grayscale8);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.scanLine(y)[x] = uchar((x * 7 + y * 3 + i * 41) & 0xFF);
        const QString path = m_dir.filePath(QStringLiteral("slice%1.png").arg(i));
        ASSERT_TRUE(image.save(path, "PNG"));
        pictures.push_back({ path, sizes[i], i });
    }
    const DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    for (int round = 0; round < 2; ++round) {
        for (const Picture& picture : pictures) {
            PixelBitmap bitmap;
            ImageParams params;
            ASSERT_TRUE(ImageLoader::Load(picture.path, &bitmap, &params).ok()) << qPrintable(picture.path);
            ASSERT_EQ(bitmap.Width(), picture.size.width());
            ASSERT_EQ(bitmap.Height(), picture.size.height());
            ASSERT_EQ(bitmap.BitCount(), 8);
            int wrong = 0;
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x)
                    wrong += bitmap.Line(y)[x] != std::uint8_t((x * 7 + y * 3 + picture.seed * 41) & 0xFF);
            EXPECT_EQ(wrong, 0) << qPrintable(picture.path) << " round " << round;
        }
    }
}

// The program reads a reply's pixels with pread: exactly the bytes asked
// for, and nothing when the helper's memfd is shorter than its reply says.
TEST(SharedPixelsTest, ReplyReadRefusesAShortMemfd)
{
    const std::vector<std::uint8_t> pixels { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    DecoderClient::Reply reply;
    reply.fd = SharedPixels::Write(pixels.data(), pixels.size());
    ASSERT_GE(reply.fd, 0);
    std::vector<std::uint8_t> back(pixels.size());
    ASSERT_TRUE(reply.Read(back.data(), back.size()));
    EXPECT_EQ(back, pixels);
    const int shorter = ::memfd_create("short", MFD_CLOEXEC);
    ASSERT_GE(shorter, 0);
    ASSERT_EQ(::write(shorter, pixels.data(), 4), 4);
    ::close(reply.fd);
    reply.fd = shorter;
    EXPECT_FALSE(reply.Read(back.data(), back.size()));
    EXPECT_TRUE(reply.Read(back.data(), 4));
}

// A picture whose data Qt's plugin cannot decode: the user reads German,
// Qt's English reason ("Unable to read image data") stays in the log.
TEST_F(DecoderHelperTest, QtsEnglishErrorTextStaysOutOfTheMessage)
{
    QImage image(40, 30, QImage::Format_RGB888);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixelColor(x, y, QColor(x * 6, y * 8, 100));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // Scramble the compressed pixels, keep the chunks and the end marker.
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    for (qsizetype i = idat + 6; i < idat + 40 && i < png.size() - 12; ++i)
        png[i] = char(0xA5 ^ png[i]);

    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r
        = ImageLoader::LoadFromBytes(png, QStringLiteral("x.png"), &bitmap, &params, ImageLoader::Options());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsGerman(r.ErrorText())) << r.ErrorText().toStdString();
    EXPECT_FALSE(r.detail.isEmpty());
}

// The data set kinds' replies carry a catalogue number for their detail:
// a sentence of the catalogue arrives as it was, the helper's own text (a
// path, a library message) arrives as nothing; the code always arrives.
TEST(DecoderReplyDetails, DataSetRepliesCarryOnlyCatalogueSentences)
{
    const struct {
        const char* name;
        QString sent;
        QString arrives;
    } cases[] = {
        { "catalogue", QStringLiteral("Die Datei ist keine DICOM-Datei."), QStringLiteral("Die Datei ist keine DICOM-Datei.") },
        { "builder's", QStringLiteral("Die geschriebene Datei hat die Prüfung nicht bestanden."),
          QStringLiteral("Die geschriebene Datei hat die Prüfung nicht bestanden.") },
        { "free text", QStringLiteral("/home/praxis/patient.dcm: bad tag"), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DicomSetReadReply read;
        read.result = ImagingResult::Failure(ImagingCode::FormatIncorrect, c.sent);
        read.tags = "tags";
        DicomSetReadReply readBack;
        ASSERT_TRUE(readBack.FromBytes(read.ToBytes()));
        EXPECT_EQ(readBack.result.code, ImagingCode::FormatIncorrect);
        EXPECT_EQ(readBack.result.detail, c.arrives);
        EXPECT_EQ(readBack.tags, QByteArray("tags"));

        DicomWriteReply written;
        written.result = ImagingResult::Failure(ImagingCode::WriteFailed, c.sent);
        written.size = 7;
        DicomWriteReply writtenBack;
        ASSERT_TRUE(writtenBack.FromBytes(written.ToBytes()));
        EXPECT_EQ(writtenBack.result.code, ImagingCode::WriteFailed);
        EXPECT_EQ(writtenBack.result.detail, c.arrives);
        EXPECT_EQ(writtenBack.size, 7u);

        ImageDecodeReply decoded;
        decoded.result = ImagingResult::Failure(ImagingCode::FormatIncorrect, c.sent);
        decoded.tags = "tags";
        ImageDecodeReply decodedBack;
        ASSERT_TRUE(decodedBack.FromBytes(decoded.ToBytes()));
        EXPECT_EQ(decodedBack.result.detail, c.arrives);
        EXPECT_EQ(decodedBack.tags, QByteArray("tags"));
    }
}

} // namespace
