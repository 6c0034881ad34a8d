#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class TBRQTestClass;

// One indication as a side file carries it.
struct SidecarIndication {
    int typ = 0;
    bool isset = false;
    QString regio;
    QString inditext;
    QString art;
};

// The JSON side file beside every stored test file: its name, its members in
// their fixed order, and reading it back. The test pages build a Content from
// their fields and call Write; the checks read through LoadObject.
class SidecarJson {
public:
    enum class Page {
        Common,     // document and image pages
        Patient2D,
        Patient3D,
    };

    struct Content {
        Page page = Page::Common;
        int typ = 0;
        QString praxisguid;
        QString geraetezyklusguid;
        TDateTime imagedate = 0;
        QString importsourcefilename;   // left out when empty

        // Patient pages only
        bool missing = false;
        QString reason;
        TDateTime gebdate = 0;
        QString vorname;
        QString nachname;
        QString patientid;
        QString note;
        QString zahnnr;                 // 2D page
        std::vector<SidecarIndication> indications; // in the item's order
        QString dosis;                  // 3D page, as typed
        QString bohrschablone;          // 3D page
        QString volumeX;                // 3D page, as typed
        QString volumeY;                // 3D page, as typed

        // Read only: the first "upload_date" the upload stamped in.
        TDateTime uploadDate = 0;
    };

    // "X.dcm" -> "X.json"; a name without extension gets ".json" appended.
    static QString PathFor(const QString& storedFilePath);

    // The members every page writes, taken from a test item and its device's
    // entry copy: type, practice id, device entry id, the item's date and
    // source file name. A page adds its own fields before writing.
    static Content CommonFor(const TBRQTestClass& item);

    // "yyyy-mm-dd"; no date is day 0, written as 1899-12-30.
    static QString FormatDate(TDateTime date);

    static JsonValue ToJson(const Content& content);
    // One line of ASCII JSON followed by CR LF.
    static QByteArray Serialize(const Content& content);
    // Replaces the whole file atomically; the old file stays when this fails.
    static bool Write(const QString& path, const Content& content, QString* error = nullptr);

    // The member of one indication, named by its kind's key; nothing for a kind
    // without key.
    static void AppendIndication(JsonValue& object, const SidecarIndication& indication);

    // The side file's object; none when the file is missing, empty, unreadable
    // or holds no JSON object. UTF-8 is read, other bytes as Windows-1252.
    static std::optional<JsonValue> LoadObject(const QString& path);
    // The same without copying; null for no side file.
    static std::shared_ptr<const JsonValue> Load(const QString& path);
    static std::optional<Content> Read(const QString& path);

    // Side files read from disk since start (check scopes answer repeats).
    static quint64 DiskLoadCount();
};
