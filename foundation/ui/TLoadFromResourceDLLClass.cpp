/*
 * Loads PNG images, GIF animations and raw bytes from Qt resources, either compiled into the
 * program or held in an .rcc file registered at run time. The constructor settles the module root;
 * an empty root means no module, and loads then fail. Image loads read the bytes, check the
 * signature and decode in the forced format; a failure in these steps is kept as the last error
 * text and shown unless silent. Decoded program PNGs go into a mutex-guarded cache shared by the
 * instances. The destructor unregisters the library.
 */
#include "foundation/ui/TLoadFromResourceDLLClass.h"

#include "foundation/core/TNewTools.h"

#include <QAtomicInteger>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QMovie>
#include <QMutex>
#include <QMutexLocker>
#include <QResource>

#include <cerrno>

const QString TLoadFromResourceDLLClass::ApplicationModule = QStringLiteral("APPLICATION");
const QString TLoadFromResourceDLLClass::DefaultLibraryName = QStringLiteral("lumResource.rcc");
const QString TLoadFromResourceDLLClass::X64LibraryPath = QStringLiteral("Tools/x64/lumResource_x64.rcc");

namespace {

// The resource type is the folder below the module's root.
const QString kResourceType = QStringLiteral("RC_DATA");
const QString kApplicationRoot = QStringLiteral(":/RC_DATA");

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The data starts as an image of the forced format ("png" or "gif") must.
bool HasSignature(const QByteArray& bytes, const char* format)
{
    if (qstrcmp(format, "png") == 0)
        return bytes.startsWith(kPngSignature);
    if (qstrcmp(format, "gif") == 0)
        return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
    return false;
}

// Counts registration attempts, failed ones included, so that two loaders of the same file still
// get separate map roots.
QAtomicInteger<int> gLibraryCounter;

// The program's own pictures never change while it runs: each is decoded once
// and shared (QImage is implicitly shared), however many pages show it.
struct ApplicationPngCache {
    QMutex mutex;
    QHash<QString, QImage> images;
};

ApplicationPngCache& PngCache()
{
    static ApplicationPngCache cache;
    return cache;
}

TLoadFromResourceDLLClass::ErrorPresenter& Presenter()
{
    static TLoadFromResourceDLLClass::ErrorPresenter presenter;
    return presenter;
}

void ShowError(const QString& text)
{
    // An empty std::function tests false, so installing an empty presenter brings the message box
    // back.
    if (Presenter()) {
        Presenter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool DecodeImage(const QByteArray& bytes, const char* format, QImage& image, QString& error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The format is forced: data of another format must fail, not be detected.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    if (!reader.read(&image)) {
        error = reader.errorString();
        return false;
    }
    return true;
}

} // namespace

void TLoadFromResourceDLLClass::SetErrorPresenter(ErrorPresenter presenter)
{
    Presenter() = std::move(presenter);
}

TLoadFromResourceDLLClass::TLoadFromResourceDLLClass(const QString& libraryName)
    : m_libraryName(libraryName)
{
    // The program's own resources need no registration here. m_registeredFile stays empty, which
    // keeps FreeResourceLibrary from unregistering anything for this module.
    if (libraryName == ApplicationModule)
        m_moduleRoot = kApplicationRoot;
    else
        LoadResourceLibrary();
}

TLoadFromResourceDLLClass::~TLoadFromResourceDLLClass()
{
    FreeResourceLibrary();
}

bool TLoadFromResourceDLLClass::RegisterLibrary(const QString& path)
{
    const QString mapRoot = QStringLiteral("/tervan-resource-library-%1").arg(gLibraryCounter.fetchAndAddRelaxed(1) + 1);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Registered as data only: nothing in the file is run.
    if (!QResource::registerResource(absolute, mapRoot)) {
        m_lastErrorText = QStringLiteral("Invalid resource library: %1").arg(path);
        return false;
    }
    // Unregistering needs the same file and map root as registering, so both are kept. For the
    // first library the module root becomes ":/tervan-resource-library-1/RC_DATA".
    m_registeredFile = absolute;
    m_mapRoot = mapRoot;
    m_moduleRoot = QStringLiteral(":%1/%2").arg(mapRoot, kResourceType);
    return true;
}

// Tries the file itself, then the x64 library below the file's own folder: for
// /opt/app/lumResource.rcc that is /opt/app/Tools/x64/lumResource_x64.rcc. m_libraryName ends as
// the last path tried, even when registration fails.
bool TLoadFromResourceDLLClass::TryLibraryWithFallback(const QString& path)
{
    m_libraryName = path;
    if (RegisterLibrary(path))
        return true;
    const QString fallback = QDir(QFileInfo(path).absolutePath()).filePath(X64LibraryPath);
    if (!QFileInfo(fallback).isFile())
        return false;
    m_libraryName = fallback;
    return RegisterLibrary(fallback);
}

// Looks for the given name as a path, then below the install directory, then for the default
// library there. The first file that exists ends the search: if neither it nor its x64 fallback
// registers, the later places are not tried. Does nothing while a module is present, so
// FreeResourceLibrary must come first to load again.
void TLoadFromResourceDLLClass::LoadResourceLibrary()
{
    if (HasModule())
        return;
    bool tried = false;
    if (!m_libraryName.isEmpty() && QFileInfo(m_libraryName).isFile()) {
        tried = true;
        TryLibraryWithFallback(m_libraryName);
    } else {
        TNewTools tools;
        const QString installDir = tools.GetInstallDir();
        if (!installDir.isEmpty()) {
            QString candidate = QDir(installDir).filePath(m_libraryName);
            m_libraryName = candidate;
            if (!QFileInfo(candidate).isFile()) {
                candidate = QDir(installDir).filePath(DefaultLibraryName);
                m_libraryName = candidate;
            }
            if (QFileInfo(candidate).isFile()) {
                tried = true;
                TryLibraryWithFallback(candidate);
            }
        }
    }
    // ENOENT is reported only when no file was found; after an attempt, the text set by
    // RegisterLibrary stays.
    if (!HasModule() && !tried)
        m_lastErrorText = qt_error_string(ENOENT);
}

// Clearing the strings makes a repeated call harmless, such as the destructor's after an explicit
// one. m_libraryName is kept, so a later LoadResourceLibrary starts from the last path tried.
void TLoadFromResourceDLLClass::FreeResourceLibrary()
{
    if (!m_registeredFile.isEmpty())
        QResource::unregisterResource(m_registeredFile, m_mapRoot);
    m_registeredFile.clear();
    m_mapRoot.clear();
    m_moduleRoot.clear();
}

// Qt's resource paths are case-sensitive, so the folder is listed and the names compared in upper
// case. The whole file name must match, extension included. If entries differ only in case, the
// first in name order wins.
bool TLoadFromResourceDLLClass::ReadResource(const QString& name, QByteArray& bytes, QString& error) const
{
    const QString wanted = name.toUpper();
    const QDir folder(m_moduleRoot);
    QString found;
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (entry.toUpper() == wanted) {
            found = folder.filePath(entry);
            break;
        }
    }
    QFile file(found);
    if (found.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Resource %1 not found").arg(name);
        return false;
    }
    bytes = file.readAll();
    return true;
}

bool TLoadFromResourceDLLClass::ReadImageResource(const QString& name, const char* format, bool silent,
                                                  QByteArray& bytes, QImage& image)
{
    QString error;
    if (!ReadResource(name, bytes, error)) {
        Fail(error, silent);
        return false;
    }
    const QString kind = QString::fromLatin1(format).toUpper();
    // The signature is checked before decoding, so foreign data is reported without a decoder
    // message, for example "Invalid PNG image: LOGO"; damaged data with a good signature gets the
    // decoder's text appended.
    if (!HasSignature(bytes, format)) {
        Fail(QStringLiteral("Invalid %1 image: %2").arg(kind, name), silent);
        return false;
    }
    if (!DecodeImage(bytes, format, image, error)) {
        Fail(QStringLiteral("Invalid %1 image: %2. %3").arg(kind, name, error), silent);
        return false;
    }
    return true;
}

void TLoadFromResourceDLLClass::Fail(const QString& error, bool silent)
{
    // Stored without the prefix that the displayed text carries, and also for silent loads, so the
    // caller can still ask for the reason.
    m_lastErrorText = error;
    if (!silent)
        ShowError(QStringLiteral("!execep ") + error);
}

std::unique_ptr<QImage> TLoadFromResourceDLLClass::LoadPngResource(const QString& name, bool silent)
{
    auto image = std::make_unique<QImage>();
    // Checked here as well because LoadPngFromResource returns false for these cases without
    // recording an error.
    if (!HasModule() || name.isEmpty()) {
        Fail(QStringLiteral("Resource %1 not found").arg(name), silent);
        return nullptr;
    }
    if (!LoadPngFromResource(image.get(), name, silent))
        return nullptr;
    return image;
}

bool TLoadFromResourceDLLClass::LoadPngFromResource(QImage* image, const QString& name, bool silent)
{
    if (image == nullptr || name.isEmpty() || !HasModule())
        return false;
    // Only the program's pictures are cached. The key is the bare name, so equal names from two
    // libraries would otherwise return each other's picture.
    const bool own = m_moduleRoot == kApplicationRoot;
    // Upper case as in ReadResource, so "logo" and "Logo" share one entry.
    const QString key = name.toUpper();
    if (own) {
        ApplicationPngCache& cache = PngCache();
        QMutexLocker lock(&cache.mutex);
        const auto found = cache.images.constFind(key);
        if (found != cache.images.constEnd()) {
            *image = found.value();
            return true;
        }
    }
    QByteArray bytes;
    // Decoding goes into a local image, so the caller's image is untouched on failure. The cache
    // lock is not held meanwhile: two simultaneous loads of one picture may both decode it, and
    // the later insert replaces an equal image.
    QImage loaded;
    if (!ReadImageResource(name, "png", silent, bytes, loaded))
        return false;
    if (own) {
        ApplicationPngCache& cache = PngCache();
        QMutexLocker lock(&cache.mutex);
        cache.images.insert(key, loaded);
    }
    *image = loaded;
    return true;
}

std::unique_ptr<QMovie> TLoadFromResourceDLLClass::LoadGifResource(const QString& name, bool silent)
{
    if (!HasModule() || name.isEmpty()) {
        Fail(QStringLiteral("Resource %1 not found").arg(name), silent);
        return nullptr;
    }
    QByteArray bytes;
    QImage firstFrame;
    // Decoding the first frame rejects damaged data before a movie is built; the frame itself is
    // then dropped.
    if (!ReadImageResource(name, "gif", silent, bytes, firstFrame))
        return nullptr;
    auto movie = std::make_unique<QMovie>();
    // QMovie does not take ownership of its device. Making the movie the buffer's parent keeps the
    // buffer and its bytes alive as long as the movie reads from them.
    auto* buffer = new QBuffer(movie.get());
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    movie->setFormat("gif");
    movie->setDevice(buffer);
    movie->setCacheMode(QMovie::CacheAll);
    if (!movie->isValid()) {
        Fail(QStringLiteral("Invalid GIF image: %1").arg(name), silent);
        return nullptr;
    }
    return movie;
}

bool TLoadFromResourceDLLClass::LoadResourceStream(QBuffer* stream, const QString& name)
{
    // These cases return false and leave the last error text as it was.
    if (stream == nullptr || name.isEmpty() || !HasModule())
        return false;
    QByteArray bytes;
    QString error;
    if (!ReadResource(name, bytes, error)) {
        m_lastErrorText = error;
        return false;
    }
    // QBuffer ignores setData while it is open, so the stream is closed, filled and reopened in
    // its earlier mode; a stream that was closed comes back open for reading and writing.
    const QIODevice::OpenMode mode = stream->isOpen() ? stream->openMode() : QIODevice::ReadWrite;
    stream->close();
    stream->setData(bytes);
    if (!stream->open(mode))
        return false;
    // A stream reopened in append mode would otherwise stand at its end.
    stream->seek(0);
    return true;
}
