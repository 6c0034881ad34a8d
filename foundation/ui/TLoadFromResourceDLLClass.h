#pragma once

#include <QString>

#include <functional>
#include <memory>

class QBuffer;
class QImage;
class QMovie;

// Reads images and raw data stored as resources of the type "RC_DATA", either
// from the program itself ("APPLICATION": the resources compiled in from
// resources/*.qrc) or from a resource library: a Qt .rcc data file that is
// registered as data and never loaded as code. Names are matched ignoring
// case. One object per use, on the user interface thread. The program's own
// PNG pictures are decoded once and shared by every loader (QImage copies).
class TLoadFromResourceDLLClass
{
public:
    // Exactly "APPLICATION" (case matters) selects the program's own resources;
    // any other name starts the library search.
    explicit TLoadFromResourceDLLClass(const QString& libraryName);
    virtual ~TLoadFromResourceDLLClass();

    TLoadFromResourceDLLClass(const TLoadFromResourceDLLClass&) = delete;
    TLoadFromResourceDLLClass& operator=(const TLoadFromResourceDLLClass&) = delete;

    static const QString ApplicationModule;   // "APPLICATION"
    static const QString DefaultLibraryName;  // "lumResource.rcc"
    static const QString X64LibraryPath;      // "Tools/x64/lumResource_x64.rcc"

    void LoadResourceLibrary();
    void FreeResourceLibrary();

    // New image owned by the caller, or null; the data must be a PNG image.
    std::unique_ptr<QImage> LoadPngResource(const QString& name, bool silent = false);
    bool LoadPngFromResource(QImage* image, const QString& name, bool silent = false);
    // New animation owned by the caller (it owns its data), or null; the data must be a GIF image.
    std::unique_ptr<QMovie> LoadGifResource(const QString& name, bool silent = false);
    // Replaces the stream's content with the resource's bytes, positioned at 0.
    bool LoadResourceStream(QBuffer* stream, const QString& name);

    bool HasModule() const { return !m_moduleRoot.isEmpty(); }
    QString LibraryName() const { return m_libraryName; }
    QString LastErrorText() const { return m_lastErrorText; }

    // Shows the failure text of a non-silent image load; a message box unless replaced (tests).
    using ErrorPresenter = std::function<void(const QString& text)>;
    static void SetErrorPresenter(ErrorPresenter presenter);

private:
    bool RegisterLibrary(const QString& path);
    bool TryLibraryWithFallback(const QString& path);
    bool ReadResource(const QString& name, QByteArray& bytes, QString& error) const;
    // Reads the resource and decodes it in the forced format ("png", "gif"); failures go to Fail.
    bool ReadImageResource(const QString& name, const char* format, bool silent, QByteArray& bytes, QImage& image);
    void Fail(const QString& error, bool silent);

    QString m_libraryName;
    QString m_moduleRoot;   // resource folder of the module; empty = no module
    QString m_mapRoot;      // where a registered library is mapped
    QString m_registeredFile;
    QString m_lastErrorText;
};
