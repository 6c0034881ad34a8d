#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/settings/MorlatXMLDefine.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

class TVexoLogFile;

// Base of every XML settings document: opens, creates, loads and saves one
// XML file, plain or scrambled (TCowCodeClass), keeps its root element and
// offers tolerant readers for child elements. Failures become negative result
// codes (MorlatXMLDefine::XmlResult) and a last error text that also goes to
// an attached log. Saving always writes a temporary file in the target folder
// and renames it into place; scrambled files are private (0600).
class TSimpleXMLInterface
{
public:
    // The flag stands for the per-thread set-up the document object needed
    // where the class came from; nothing needs it here, it is only kept.
    explicit TSimpleXMLInterface(bool initializeCom = false);
    virtual ~TSimpleXMLInterface();

    TSimpleXMLInterface(const TSimpleXMLInterface&) = delete;
    TSimpleXMLInterface& operator=(const TSimpleXMLInterface&) = delete;

    // The scrambling key every settings document uses unless told otherwise.
    static QString DefaultKey();

    void SetLogFile(TVexoLogFile* log) { m_log = log; }
    void SetLastErrorText(const QString& text);
    void WriteLog(const QString& sender, const QString& message, int level);

    int OpenXMLFile(const MorlatXMLDefine::_MORLAT_XML_PARAMS_EX& params);
    int CreateXMLFile(const MorlatXMLDefine::_MORLAT_XML_PARAMS_EX& params);
    int LoadXMLFile(const QString& fileName);
    int LoadEncryptedXMLFile(const QString& fileName);
    int SaveXMLFile();
    int SaveXMLFile(const QString& fileName);
    int SaveEncryptedXMLFile();
    int SaveEncryptedXMLFile(const QString& fileName);

    QDomComment CreateCommentNode(const QString& text);
    // Child element of exactly that name; appended when missing and `create` is set.
    QDomElement GetChildNode(const QDomNode& parent, const QString& name, bool create);
    // First child element whose name equals `name` ignoring case.
    QDomElement FindChildNode(const QDomNode& parent, const QString& name) const;
    QString GetNodeValue(const QDomNode& parent, const QString& name, const QString& defaultValue) const;
    bool GetNodeBool(const QDomNode& parent, const QString& name, bool defaultValue) const;
    // "yyyymmddhhnnss" with optional milliseconds "zzz"; 0 when invalid.
    TDateTime GetNodeDateTime(const QString& text) const;
    QString GetNodeBase64Value(const QDomNode& parent, const QString& name, const QString& defaultValue) const;
    QString EncodeBase64Text(const QString& text) const;

    QString LastErrorText() const { return m_lastErrorText; }
    QString Encoding() const { return m_encoding; }
    QString Key() const { return m_key; }
    void SetKey(const QString& key) { m_key = key; }
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsScrambled() const { return m_scrambled; }
    QString Version() const { return m_version; }
    QString FileName() const { return m_fileName; }
    QDomDocument& Document() { return m_document; }
    bool HasDocument() const { return !m_document.isNull(); }
    QDomElement Root() const { return m_root; }

private:
    static QString WithExtension(const MorlatXMLDefine::_MORLAT_XML_PARAMS_EX& params);
    void SetDeclaration();
    // Parses the bytes of a loaded file into the document: 1, or -184 with the error text.
    int AdoptContent(const QString& fileName, const QByteArray& bytes);
    bool SerializeDocument(QByteArray& bytes, QString& error) const;
    int WriteDocument(const QString& fileName, bool scrambled);

    QString m_encoding = QStringLiteral("UTF-8");
    QString m_lastErrorText;
    QString m_key;
    bool m_readOnly = false;
    bool m_scrambled = false;
    bool m_comInitialized = false;
    QDomDocument m_document;
    TVexoLogFile* m_log = nullptr;
    QString m_version = QStringLiteral("1.0");
    QString m_fileName;
    QDomElement m_root;
};
