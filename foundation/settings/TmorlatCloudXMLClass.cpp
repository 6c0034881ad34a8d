/*
 * Reads and writes the sections of a scrambled cloud settings document through the base class. A
 * file is opened first, because the section readers and the account writer start from the root
 * element. Each section holds one Settings element, and the node variants do the work once the
 * section is found. Reads fill a struct the caller supplies, while writes rebuild the Settings
 * element in memory, so nothing reaches the disk until the caller saves. These methods return 1 or
 * 0, unlike the result codes of opening a file.
 */
#include "foundation/settings/TmorlatCloudXMLClass.h"

#include "foundation/core/TNewTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

using namespace MorlatXMLDefine;

const QString TmorlatCloudXMLClass::ProjectTag = QStringLiteral("MorLat_CloudService_Projectfile");

namespace {

const QString kSpeechSection = QStringLiteral("AzureSpeech");
const QString kAccountSection = QStringLiteral("brq");
const QString kSettings = QStringLiteral("Settings");

// The text of a list element read as a decimal integer (nothing when it is none). False,
// with the reason, when the element holds elements instead of a text.
bool ReadListInteger(const QDomElement& element, std::optional<int>& value, QString& error)
{
    // QDomElement::text() joins the text of nested elements, so 1 followed by a child holding 2
    // would read as 12. Such elements are refused before the text is looked at.
    if (!element.firstChildElement().isNull()) {
        error = QStringLiteral("Element \"%1\" holds elements instead of a text.").arg(element.tagName());
        return false;
    }
    bool ok = false;
    const int number = element.text().toInt(&ok, 10);
    // Empty, non-numeric or out-of-range text still counts as a successful read without a value.
    // The caller decides what that means: the modality list takes it as 0, the AutoSend list skips
    // it.
    value = ok ? std::optional<int>(number) : std::nullopt;
    return true;
}

// Creates the element through the parent's own document and appends it last, so call order is
// element order. Empty text leaves an element without children. The returned handle refers to the
// inserted node, so further children can be added through it.
QDomElement AppendTextElement(QDomElement& parent, const QString& name, const QString& text)
{
    QDomDocument document = parent.ownerDocument();
    QDomElement element = document.createElement(name);
    if (!text.isEmpty())
        element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
    return element;
}

} // namespace

TmorlatCloudXMLClass::TmorlatCloudXMLClass()
    : TSimpleXMLInterface(true)
{
}

TmorlatCloudXMLClass::~TmorlatCloudXMLClass() = default;

// Passes on the result of OpenXMLFile, where failures are negative codes. A test for zero, as used
// with the read and write methods below, would miss them.
int TmorlatCloudXMLClass::OpenCloudSettings(const QString& fileName, bool createIfMissing, bool addExtension)
{
    _MORLAT_XML_PARAMS_EX params;
    params.FileName = fileName;
    params.ProjectTag = ProjectTag;
    params.CreateIfMissing = createIfMissing;
    params.AddExtension = addExtension;
    params.WriteVersion = true;
    params.Scrambled = true;
    return OpenXMLFile(params);
}

QString TmorlatCloudXMLClass::GetCloudSettingsFileName()
{
    TNewTools tools;
    const QString dataDir = tools.GetDataDir();
    // Without a maker data folder there is no place for the file (never the file system root).
    if (dataDir.isEmpty())
        return QString();
    const QString configDir = QDir(dataDir).filePath(QStringLiteral("config"));
    if (!QFileInfo(configDir).isDir()) {
        if (!QDir().mkpath(configDir))
            return QString();
        // Only a folder created here is limited to its owner; an existing one keeps its
        // permissions. The returned path says nothing about whether the file itself exists.
        QFile::setPermissions(configDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QDir(configDir).filePath(QStringLiteral("cloudsettings.xml"));
}

int TmorlatCloudXMLClass::ReadSpeechServiceSettings(_MORLAT_CLOUD_SETTINGS_STRUCT& settings)
{
    return ReadSpeechSettingsNode(GetChildNode(Root(), kSpeechSection, false), settings);
}

// Returns 0 with the struct untouched when the section or its Settings element is missing, and
// sets no error text for that. A bad list element also gives 0, but with an error text and with
// the values read before it already stored.
int TmorlatCloudXMLClass::ReadSpeechSettingsNode(const QDomElement& section, _MORLAT_CLOUD_SETTINGS_STRUCT& settings)
{
    const QDomElement node = section.isNull() ? QDomElement() : section.firstChildElement(kSettings);
    if (node.isNull())
        return 0;
    settings.IsCloudServiceActive = GetNodeBool(node, QStringLiteral("IsCloudServiceActive"), false);
    settings.AccessKey = GetNodeValue(node, QStringLiteral("AccessKey"), QString());
    const QDomElement modalities = node.firstChildElement(QStringLiteral("Modalities"));
    if (!modalities.isNull()) {
        int index = 0;
        // Elements are matched to slots by position, whatever their tag names. Surplus elements
        // are ignored, and with too few the remaining slots keep what the caller had in them.
        for (QDomElement child = modalities.firstChildElement();
             !child.isNull() && index < _MORLAT_CLOUD_SETTINGS_STRUCT::ModalityCount;
             child = child.nextSiblingElement(), ++index) {
            std::optional<int> value;
            QString error;
            if (!ReadListInteger(child, value, error)) {
                SetLastErrorText(QStringLiteral("Error get values. ") + error);
                return 0;
            }
            // Normalises to 0 or 1: 5 and -1 become 1, while 0 and unreadable text become 0.
            settings.Modalities[index] = value.value_or(0) != 0 ? 1 : 0;
        }
    }
    return 1;
}

int TmorlatCloudXMLClass::ReadServiceAccountSettings(_MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings)
{
    return ReadServiceAccountNode(GetChildNode(Root(), kAccountSection, false), settings);
}

// Follows the same return rules as the speech reader: 0 without an error text when there is
// nothing to read, 0 with one when a list element is malformed. In the latter case the account
// fields and the token are already filled.
int TmorlatCloudXMLClass::ReadServiceAccountNode(const QDomElement& section, _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings)
{
    const QDomElement node = section.isNull() ? QDomElement() : section.firstChildElement(kSettings);
    if (node.isNull())
        return 0;
    settings.UserName = GetNodeValue(node, QStringLiteral("UserName"), QString());
    settings.Password = GetNodeValue(node, QStringLiteral("Password"), QString());
    settings.BaseURL = GetNodeValue(node, QStringLiteral("BaseURL"), QString());
    settings.UserGUID = GetNodeValue(node, QStringLiteral("UserGUID"), QString());
    settings.LastCredentialRotation = GetNodeDateTime(GetNodeValue(node, QStringLiteral("LastCredentialRotation"), QString()));
    const QDomElement token = node.firstChildElement(QStringLiteral("LastToken"));
    // Without a LastToken element the token and its expiry stay as the caller passed them, whereas
    // the plain fields above fall back to an empty text.
    if (!token.isNull()) {
        settings.LastToken.Token = GetNodeBase64Value(token, QStringLiteral("Token"), QString());
        settings.LastToken.ExpiresAt = GetNodeDateTime(GetNodeValue(token, QStringLiteral("ExpiresAt"), QString()));
    }
    const QDomElement autoSend = node.firstChildElement(QStringLiteral("AutoSend"));
    if (!autoSend.isNull()) {
        for (QDomElement child = autoSend.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            std::optional<int> value;
            QString error;
            if (!ReadListInteger(child, value, error)) {
                SetLastErrorText(QStringLiteral("Error get values. ") + error);
                return 0;
            }
            // Negative and unreadable entries are dropped, so 3, -1, x, 7 adds 3 and 7. Values are
            // appended to the list passed in, and duplicates are kept.
            if (value.value_or(-1) >= 0)
                settings.AutoSend.append(*value);
        }
    }
    return 1;
}

int TmorlatCloudXMLClass::WriteServiceAccountSettings(const _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings)
{
    if (Root().isNull()) {
        SetLastErrorText(QStringLiteral("No root node"));
        return 0;
    }
    return WriteServiceAccountNode(GetChildNode(Root(), kAccountSection, true), settings);
}

// The section is taken by value, but a QDomElement is a handle to a shared node, so the changes
// land in the caller's document.
int TmorlatCloudXMLClass::WriteServiceAccountNode(QDomElement section, const _MORLAT_CLOUD_AI_SETTINGS_STRUCT& settings)
{
    if (section.isNull()) {
        SetLastErrorText(QStringLiteral("No node"));
        return 0;
    }
    QDomElement node = GetChildNode(section, kSettings, true);
    if (node.isNull()) {
        SetLastErrorText(QStringLiteral("Error set settings. The element \"Settings\" cannot be created."));
        return 0;
    }
    // Clears the old content so that repeated writes do not pile up duplicates. This removes every
    // child, including elements this class does not know. The first child is fetched again each
    // round because removing it moves the next one up.
    while (!node.firstChild().isNull())
        node.removeChild(node.firstChild());
    AppendTextElement(node, QStringLiteral("UserName"), settings.UserName);
    AppendTextElement(node, QStringLiteral("Password"), settings.Password);
    AppendTextElement(node, QStringLiteral("BaseURL"), settings.BaseURL);
    AppendTextElement(node, QStringLiteral("UserGUID"), settings.UserGUID);
    AppendTextElement(node, QStringLiteral("LastCredentialRotation"), FormatCompactDateTime(settings.LastCredentialRotation));
    QDomElement token = AppendTextElement(node, QStringLiteral("LastToken"), QString());
    // The token is stored as Base64 and has to stay paired with GetNodeBase64Value in the reader.
    AppendTextElement(token, QStringLiteral("Token"), EncodeBase64Text(settings.LastToken.Token));
    AppendTextElement(token, QStringLiteral("ExpiresAt"), FormatCompactDateTime(settings.LastToken.ExpiresAt));
    QDomElement autoSend = AppendTextElement(node, QStringLiteral("AutoSend"), QString());
    for (qint32 entry : settings.AutoSend)
        AppendTextElement(autoSend, QStringLiteral("Entry"), QString::number(entry));
    return 1;
}

// Zero padding keeps each field at a fixed width, as the format has no separators: 5 March 2024,
// 07:08:09 gives 20240305070809. Milliseconds are decoded but not written, so a stored time is cut
// to whole seconds.
QString TmorlatCloudXMLClass::FormatCompactDateTime(TDateTime value)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}
