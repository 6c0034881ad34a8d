#include "foundation/settings/TSimpleXMLInterface.h"

#include "foundation/core/TMorlatRegistryClass.h"
#include "foundation/core/TVexoLogFile.h"
#include "foundation/settings/TCowCodeClass.h"

#include <QBuffer>
#include <QDir>
#include <QDomProcessingInstruction>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

using namespace MorlatXMLDefine;

namespace {

const QString kSender = QStringLiteral("TSimpleXMLInterface");
const QString kEncryptedLoadSender = QStringLiteral("TSimpleXMLInterface::LoadEncryptedXMLFile");
constexpr int kLevelError = LogLevel::Error;
constexpr int kLevelException = LogLevel::Exception;
constexpr int kIndent = 2;

// Same value every settings document of the program was written with; the
// machine-wide registry value "SettingsKey" of the main key may replace it.
const QString kBuiltInKey = QStringLiteral("KalmoviTresun");
const QString kKeyValueName = QStringLiteral("SettingsKey");

// Deeper documents are refused as damaged: the DOM writes them out recursively, and a
// few thousand levels overflow the stack at the next save.
constexpr int kMaxElementNesting = 256;

bool NestedDeeperThan(const QByteArray& bytes, int limit)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > limit)
            return true;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return false; // a malformed document is left to the DOM parser to report
}

// Creates the missing folders of `path`; private folders get mode 0700.
bool MakePath(const QString& path, bool privateDirs)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : missing) {
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return false;
        if (privateDirs)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QFileInfo(path).isDir();
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
    bytes.clear();
}

// The text content of an element that holds no elements; false otherwise.
bool LeafText(const QDomElement& element, QString& text)
{
    if (!element.firstChildElement().isNull())
        return false;
    text = element.text();
    return true;
}

} // namespace

TSimpleXMLInterface::TSimpleXMLInterface(bool initializeCom)
    : m_key(DefaultKey())
    , m_comInitialized(initializeCom)
{
}

TSimpleXMLInterface::~TSimpleXMLInterface()
{
    m_root.clear();
    m_document.clear();
}

QString TSimpleXMLInterface::DefaultKey()
{
    // Machine-wide: every user of the computer shares the client data folder and its files.
    TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY);
    if (registry.OpenMainKeyReadOnly()) {
        const QString key = registry.ReadStringDef(kKeyValueName, QString());
        if (!key.isEmpty())
            return key;
    }
    return kBuiltInKey;
}

void TSimpleXMLInterface::SetLastErrorText(const QString& text)
{
    m_lastErrorText = text;
    WriteLog(kSender, text, kLevelError);
}

void TSimpleXMLInterface::WriteLog(const QString& sender, const QString& message, int level)
{
    if (m_log != nullptr)
        m_log->WriteLogEntry(sender, message, level);
}

QString TSimpleXMLInterface::WithExtension(const _MORLAT_XML_PARAMS_EX& params)
{
    QString name = params.FileName;
    if (!params.AddExtension || name.isEmpty())
        return name;
    // Replace an extension of the file part only, never a dot in a folder name.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        name.truncate(dot);
    return name + QStringLiteral(".xml");
}

void TSimpleXMLInterface::SetDeclaration()
{
    const QString data = QStringLiteral("version=\"1.0\" encoding=\"%1\" standalone=\"no\"").arg(m_encoding);
    QDomProcessingInstruction declaration = m_document.createProcessingInstruction(QStringLiteral("xml"), data);
    const QDomNode first = m_document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml"))
        m_document.replaceChild(declaration, first);
    else
        m_document.insertBefore(declaration, first);
}

int TSimpleXMLInterface::OpenXMLFile(const _MORLAT_XML_PARAMS_EX& params)
{
    const QString fileName = WithExtension(params);
    m_scrambled = params.Scrambled;
    if (!QFileInfo(fileName).isFile()) {
        if (params.CreateIfMissing)
            return CreateXMLFile(params);
        return XML_FILE_NOT_FOUND;
    }
    const int loaded = m_scrambled ? LoadEncryptedXMLFile(fileName) : LoadXMLFile(fileName);
    if (loaded != XML_OK) {
        if (params.CreateIfMissing)
            return CreateXMLFile(params);
        return loaded;
    }
    const QDomElement element = m_document.documentElement();
    if (!element.isNull())
        m_root = element;
    return XML_OK;
}

int TSimpleXMLInterface::CreateXMLFile(const _MORLAT_XML_PARAMS_EX& params)
{
    m_fileName = WithExtension(params);
    m_scrambled = params.Scrambled;
    QDomDocument document;
    // The first create call gives the empty document its body.
    QDomProcessingInstruction declaration = document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"%1\" standalone=\"no\"").arg(m_encoding));
    document.appendChild(declaration);
    document.appendChild(document.createComment(QStringLiteral("Do not edit this file")));
    document.appendChild(document.createComment(QStringLiteral("Bitte editieren Sie diese Datei nicht")));
    QDomElement root = document.createElement(params.ProjectTag);
    if (params.ProjectTag.isEmpty() || root.isNull()) {
        SetLastErrorText(QStringLiteral("Error creating file: %1. Invalid root element name.").arg(m_fileName));
        return XML_FAILED;
    }
    if (params.WriteVersion)
        root.setAttribute(QStringLiteral("Version"), m_version);
    document.appendChild(root);
    m_document = document;
    m_root = root;
    return params.Scrambled ? SaveEncryptedXMLFile(m_fileName) : SaveXMLFile(m_fileName);
}

int TSimpleXMLInterface::LoadXMLFile(const QString& fileName)
{
    m_fileName = fileName;
    if (!QFileInfo(fileName).isFile()) {
        SetLastErrorText(QStringLiteral("%1 not found.").arg(fileName));
        return XML_FILE_NOT_FOUND;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        SetLastErrorText(QStringLiteral("Error loading %1. %2").arg(fileName, file.errorString()));
        return XML_LOAD_FAILED;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    return AdoptContent(fileName, bytes);
}

int TSimpleXMLInterface::LoadEncryptedXMLFile(const QString& fileName)
{
    m_fileName = fileName;
    if (!QFileInfo(fileName).isFile()) {
        WriteLog(kEncryptedLoadSender, QStringLiteral("Error file not found"), kLevelError);
        SetLastErrorText(QStringLiteral("%1 not found.").arg(fileName));
        return XML_FILE_NOT_FOUND;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteLog(kEncryptedLoadSender, QStringLiteral("Error load file. %1").arg(file.errorString()), kLevelException);
        SetLastErrorText(QStringLiteral("Error loading %1. %2").arg(fileName, file.errorString()));
        return XML_LOAD_FAILED;
    }
    QByteArray plain;
    QBuffer plainStream(&plain);
    plainStream.open(QIODevice::WriteOnly);
    TCowCodeClass cow;
    const bool decoded = cow.DecodeStream(&file, &plainStream, m_key);
    file.close();
    plainStream.close();
    if (!decoded) {
        Wipe(plain);
        SetLastErrorText(QStringLiteral("Error decrypt %1").arg(fileName));
        WriteLog(kEncryptedLoadSender, QStringLiteral("Error decrypt"), kLevelError);
        return XML_DECRYPT_FAILED;
    }
    const int result = AdoptContent(fileName, plain);
    Wipe(plain);
    return result;
}

int TSimpleXMLInterface::AdoptContent(const QString& fileName, const QByteArray& bytes)
{
    if (NestedDeeperThan(bytes, kMaxElementNesting)) {
        SetLastErrorText(QStringLiteral("Error loading %1. Elements nested deeper than %2 levels.")
                             .arg(fileName)
                             .arg(kMaxElementNesting));
        return XML_LOAD_FAILED;
    }
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(bytes, &message, &line, &column)) {
        SetLastErrorText(QStringLiteral("Error loading %1. %2 (line %3, column %4)").arg(fileName, message).arg(line).arg(column));
        return XML_LOAD_FAILED;
    }
    m_document = document;
    SetDeclaration();
    // A new document always brings its own root; an old root would point into the replaced one.
    m_root = m_document.documentElement();
    return XML_OK;
}

int TSimpleXMLInterface::SaveXMLFile()
{
    return SaveXMLFile(m_fileName);
}

int TSimpleXMLInterface::SaveXMLFile(const QString& fileName)
{
    if (m_readOnly)
        return XML_READ_ONLY;
    if (fileName.isEmpty())
        return XML_NO_FILE_NAME;
    if (m_scrambled)
        return SaveEncryptedXMLFile(fileName);
    return WriteDocument(fileName, false);
}

int TSimpleXMLInterface::SaveEncryptedXMLFile()
{
    return SaveEncryptedXMLFile(m_fileName);
}

int TSimpleXMLInterface::SaveEncryptedXMLFile(const QString& fileName)
{
    if (m_readOnly)
        return XML_READ_ONLY;
    if (fileName.isEmpty())
        return XML_NO_FILE_NAME;
    return WriteDocument(fileName, true);
}

bool TSimpleXMLInterface::SerializeDocument(QByteArray& bytes, QString& error) const
{
    if (m_document.isNull()) {
        error = QStringLiteral("No document.");
        return false;
    }
    bytes = m_document.toByteArray(kIndent);
    return true;
}

int TSimpleXMLInterface::WriteDocument(const QString& fileName, bool scrambled)
{
    m_fileName = fileName;
    const QString failure = QStringLiteral("Error save file to: %1. %2");
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!MakePath(folder, scrambled)) {
        SetLastErrorText(failure.arg(fileName, QStringLiteral("The folder cannot be created.")));
        return XML_SAVE_FAILED;
    }
    QByteArray bytes;
    QString error;
    if (!SerializeDocument(bytes, error)) {
        SetLastErrorText(failure.arg(fileName, error));
        return XML_SAVE_FAILED;
    }
    if (scrambled) {
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadWrite);
        TCowCodeClass cow;
        const bool encoded = cow.EncodeStream(&stream, m_key);
        stream.close();
        if (!encoded) {
            Wipe(bytes);
            SetLastErrorText(failure.arg(fileName, QStringLiteral("Scrambling failed.")));
            return XML_SAVE_FAILED;
        }
    }
    // Temporary file in the same folder, renamed into place: never a cut-off settings file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        SetLastErrorText(failure.arg(fileName, file.errorString()));
        return XML_SAVE_FAILED;
    }
    if (scrambled)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString message = file.errorString();
        file.cancelWriting();
        SetLastErrorText(failure.arg(fileName, message));
        return XML_SAVE_FAILED;
    }
    return XML_OK;
}

QDomComment TSimpleXMLInterface::CreateCommentNode(const QString& text)
{
    return m_document.createComment(text);
}

QDomElement TSimpleXMLInterface::GetChildNode(const QDomNode& parent, const QString& name, bool create)
{
    if (parent.isNull())
        return QDomElement();
    QDomElement child = parent.firstChildElement(name);
    if (!child.isNull() || !create)
        return child;
    QDomDocument owner = parent.isDocument() ? parent.toDocument() : parent.ownerDocument();
    child = owner.createElement(name);
    QDomNode(parent).appendChild(child);
    return child;
}

QDomElement TSimpleXMLInterface::FindChildNode(const QDomNode& parent, const QString& name) const
{
    if (parent.isNull())
        return QDomElement();
    const QString wanted = name.toLower();
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName().toLower() == wanted)
            return child;
    }
    return QDomElement();
}

QString TSimpleXMLInterface::GetNodeValue(const QDomNode& parent, const QString& name, const QString& defaultValue) const
{
    if (parent.isNull() || name.isEmpty())
        return defaultValue;
    const QDomElement child = FindChildNode(parent, name);
    QString text;
    if (child.isNull() || !LeafText(child, text) || text.isEmpty())
        return defaultValue;
    return text;
}

bool TSimpleXMLInterface::GetNodeBool(const QDomNode& parent, const QString& name, bool defaultValue) const
{
    const QString text = GetNodeValue(parent, name, QString());
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return defaultValue;
    return value != 0;
}

TDateTime TSimpleXMLInterface::GetNodeDateTime(const QString& text) const
{
    return CompactToDateTime(text);
}

QString TSimpleXMLInterface::GetNodeBase64Value(const QDomNode& parent, const QString& name, const QString& defaultValue) const
{
    const QString text = GetNodeValue(parent, name, QString());
    if (text.isEmpty())
        return defaultValue;
    QByteArray encoded;
    for (QChar c : text) {
        if (!c.isSpace())
            encoded.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '!');
    }
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return defaultValue;
    return QString::fromUtf8(*decoded);
}

QString TSimpleXMLInterface::EncodeBase64Text(const QString& text) const
{
    if (text.isEmpty())
        return QString();
    return QString::fromLatin1(text.toUtf8().toBase64());
}
