/*
 * Holds one indication whose kind, typ, selects its JSON key, default text and example file. Reset
 * restores the kind's defaults and ReadFromJSON overwrites them from a side file's entry.
 * WriteToJSON goes through ToSidecar to SidecarJson::AppendIndication, so there is one entry
 * format for this class and for the side file writer. SidecarJson also recognises kinds by
 * JsonKeyOfKind when reading, so changing a key makes entries in stored files unreadable.
 */
#include "model/TBRQIndikationClass.h"

#include "foundation/core/JsonAccessors.h"
#include "model/SidecarJson.h"

TBRQIndikationClass::TBRQIndikationClass(int kind)
    : typ(kind)
{
    // Needs typ, already set by the initializer list, to choose the default text.
    Reset();
}

TBRQIndikationClass::~TBRQIndikationClass() = default;

QString TBRQIndikationClass::JsonKeyOfKind(int kind)
{
    switch (kind) {
    case ikIndikation: return QStringLiteral("indikation");
    case ikWachstum: return QStringLiteral("wachstum");
    case ikUnfall: return QStringLiteral("unfall");
    case ikRaum: return QStringLiteral("raum");
    case ikChiru: return QStringLiteral("chiru");
    case ikImplant: return QStringLiteral("implant");
    case ikZahnersatz: return QStringLiteral("zahnersatz");
    case ikKfo: return QStringLiteral("kfo");
    case ikKons: return QStringLiteral("kons");
    case ikParo: return QStringLiteral("paro");
    case ikSchmerz: return QStringLiteral("schmerz");
    case ikChiru2D: return QStringLiteral("chiru2d");
    default: return QString();
    }
}

QString TBRQIndikationClass::DefaultTextOfKind(int kind)
{
    // ikIndikation has no case and gets empty text. IsGiven depends on this, as it takes any text
    // of that kind as given.
    switch (kind) {
    case ikWachstum: return QStringLiteral("Wachstumsstörung in Regio");
    case ikUnfall: return QStringLiteral("Unfallfolge in Regio");
    case ikRaum: return QStringLiteral("raumfordernder Prozess (nicht auf Grund von Endo) in Regio");
    case ikChiru: return QStringLiteral("chirurgischer Eingriff in Regio");
    case ikImplant: return QStringLiteral("Implantation Regio");
    case ikZahnersatz: return QStringLiteral("Zahnersatz");
    case ikKfo: return QStringLiteral("KFO");
    case ikKons: return QStringLiteral("konservierend chirurgisch");
    case ikParo: return QStringLiteral("Parodontose");
    case ikSchmerz: return QStringLiteral("Vermutete dentale/ parodentale Schäden bzw. Schmerzen");
    case ikChiru2D: return QStringLiteral("Chirurgie");
    default: return QString();
    }
}

void TBRQIndikationClass::Reset()
{
    isset = false;
    regio.clear();
    art.clear();
    inditext = DefaultTextOfKind(typ);
}

QString TBRQIndikationClass::GetExampleImageFile() const
{
    switch (typ) {
    case ikIndikation: return QStringLiteral("brq_scr_ot_indi.dcm");
    case ikWachstum: return QStringLiteral("brq_scr_wachstum.dcm");
    case ikUnfall: return QStringLiteral("brq_scr_unfall.dcm");
    case ikRaum: return QStringLiteral("brq_scr_raum.dcm");
    case ikChiru: return QStringLiteral("brq_scr_chirurgie.dcm");
    case ikImplant: return QStringLiteral("brq_scr_implant.dcm");
    // Other kinds get a name built from their number; 99 would give "undef99.dcm".
    default: return QStringLiteral("undef") + QString::number(typ) + QStringLiteral(".dcm");
    }
}

QString TBRQIndikationClass::GetDisplayText(const QString& separator) const
{
    if (!isset)
        return QString();
    // With the separator ", ", the text "Implantation Regio", regio "36" and art "X" the result is
    // "Implantation Regio, 36, Art: X".
    QString text = inditext;
    if (!regio.isEmpty())
        text += separator + regio;
    if (!art.isEmpty())
        text += separator + QStringLiteral("Art: ") + art;
    return text;
}

void TBRQIndikationClass::ReadFromJSON(const JsonValue* object)
{
    if (!object)
        return;
    const JsonValue* entry = FindJsonPair(object, GetJsonKey());
    if (!entry)
        return;
    // Once the entry exists all four fields are overwritten, so an empty stored text also replaces
    // the default one. The stored "typ" is not read, since the key already fixed the kind.
    isset = GetJsonInt(entry, QStringLiteral("isset"), 0) != 0;
    regio = GetJsonString(entry, QStringLiteral("regio"));
    inditext = GetJsonString(entry, QStringLiteral("inditext"));
    art = GetJsonString(entry, QStringLiteral("art"));
}

SidecarIndication TBRQIndikationClass::ToSidecar() const
{
    SidecarIndication s;
    s.typ = typ;
    s.isset = isset;
    s.regio = regio;
    s.inditext = inditext;
    s.art = art;
    return s;
}

void TBRQIndikationClass::WriteToJSON(JsonValue* object) const
{
    if (!object)
        return;
    SidecarJson::AppendIndication(*object, ToSidecar());
}

void TBRQIndikationClass::SetRegio(const QString& text)
{
    regio = text;
    // The flag follows the text, so clearing the regio also deselects the indication.
    isset = !text.isEmpty();
}

bool TBRQIndikationClass::IsGiven() const
{
    if (isset)
        return true;
    // Only this kind can be judged by inditext. The other kinds with a key carry a default text
    // from Reset even when nothing was chosen, so their regio decides.
    if (typ == ikIndikation)
        return !inditext.isEmpty();
    return !regio.isEmpty();
}
