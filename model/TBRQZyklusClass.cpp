/*
 * Holds a review cycle in memory: it is filled from the server's JSON, deep-copied between objects
 * and sorted for display. Reading takes the cycle's own fields first, because they are handed down
 * to each device entry and decide its folder name; entries with unusable ids end up as text in
 * RefusedDevices instead of in the device list. The sorts reorder the owning pointers in place, so
 * borrowed device pointers stay valid through them, but not through Clear or Assign, which destroy
 * the old entries.
 */
#include "model/TBRQZyklusClass.h"

#include "foundation/core/JsonAccessors.h"
#include "foundation/core/JsonValue.h"
#include "model/JsonRecordFields.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcCycle, "tervan.model.cycle")

// Keeps odd ids readable in a message without changing what they were.
QString Printable(const QString& text)
{
    QString result;
    // At most 60 code units are kept, so an id of 75 characters is shown as its first 60 plus
    // "...". Control characters become "?" so that an id cannot break the log line or the message
    // apart.
    for (const QChar c : text.left(60))
        result += (c.category() == QChar::Other_Control || c.isNull()) ? QChar(u'?') : c;
    if (text.size() > 60)
        result += QStringLiteral("...");
    return result;
}
} // namespace

TBRQZyklusClass::TBRQZyklusClass()
{
    Clear();
}

TBRQZyklusClass::~TBRQZyklusClass() = default;

void TBRQZyklusClass::Clear()
{
    zyklusid.clear();
    praxisid.clear();
    zyklus.clear();
    statususer.clear();
    zyklusstatususer.clear();
    mitarbeiter_name.clear();
    mitarbeiter_email.clear();
    folge = 0;
    kammerstatus = 0;
    prueferstatus = 0;
    mitarbeiter_auth_user_id = 0;
    anford = anfordeingang = anfordm1 = anfordm2 = anfordm3 = 0;
    nachford = nachfordeingang = nachfordm1 = nachfordm2 = nachfordm3 = 0;
    statusdatum = 0;
    zyklusstatusdatum = 0;
    userdatum = 0;
    is_all_devices_uploaded = false;
    PrueferA.Clear();
    PrueferD.Clear();
    StatusEntry.Clear();
    StatusZyklusEntry.Clear();
    // This destroys the device entries, so pointers borrowed from the cycle must be dropped before
    // Clear is called.
    ZyklusgeraetEntry.clear();
    RefusedDevices.clear();
}

void TBRQZyklusClass::Assign(const TBRQZyklusClass* source)
{
    // The self check matters: the device list is emptied further down before it is copied, so
    // assigning a cycle to itself would lose its devices.
    if (source == nullptr || source == this)
        return;
    zyklusid = source->zyklusid;
    praxisid = source->praxisid;
    zyklus = source->zyklus;
    folge = source->folge;
    kammerstatus = source->kammerstatus;
    prueferstatus = source->prueferstatus;
    anford = source->anford;
    anfordeingang = source->anfordeingang;
    anfordm1 = source->anfordm1;
    anfordm2 = source->anfordm2;
    anfordm3 = source->anfordm3;
    nachford = source->nachford;
    nachfordeingang = source->nachfordeingang;
    nachfordm1 = source->nachfordm1;
    nachfordm2 = source->nachfordm2;
    nachfordm3 = source->nachfordm3;
    statususer = source->statususer;
    statusdatum = source->statusdatum;
    zyklusstatususer = source->zyklusstatususer;
    zyklusstatusdatum = source->zyklusstatusdatum;
    userdatum = source->userdatum;
    mitarbeiter_name = source->mitarbeiter_name;
    mitarbeiter_auth_user_id = source->mitarbeiter_auth_user_id;
    mitarbeiter_email = source->mitarbeiter_email;
    is_all_devices_uploaded = source->is_all_devices_uploaded;
    PrueferA.Assign(&source->PrueferA);
    PrueferD.Assign(&source->PrueferD);
    StatusEntry.Assign(&source->StatusEntry);
    StatusZyklusEntry.Assign(&source->StatusZyklusEntry);

    ZyklusgeraetEntry.clear();
    ZyklusgeraetEntry.reserve(source->ZyklusgeraetEntry.size());
    // Devices are owned through unique_ptr and cannot be shared, so each one is rebuilt as a
    // separate object. Later changes to a device in one cycle do not reach the other.
    for (const auto& entry : source->ZyklusgeraetEntry) {
        auto copy = std::make_unique<TBRQZyklusDeviceEntryClass>();
        copy->Assign(entry.get());
        ZyklusgeraetEntry.push_back(std::move(copy));
    }
    RefusedDevices = source->RefusedDevices;
}

void TBRQZyklusClass::ReadFromJSON(const JsonValue* value)
{
    if (value == nullptr || value->IsNull())
        return;

    // These fields are assigned whether or not the record carries them. folge, zyklus and praxisid
    // must be in place before the device loop below, which copies them into the entries.
    zyklusid = RecordText(value, QStringLiteral("zyklusid"));
    praxisid = RecordText(value, QStringLiteral("praxisid"));
    zyklus = RecordText(value, QStringLiteral("zyklus"));
    folge = RecordInt(value, QStringLiteral("folge"), 0);
    anford = RecordDateTime(value, QStringLiteral("anford"));
    anfordeingang = RecordDateTime(value, QStringLiteral("anfordeingang"));
    anfordm1 = RecordDateTime(value, QStringLiteral("anfordm1"));
    anfordm2 = RecordDateTime(value, QStringLiteral("anfordm2"));
    anfordm3 = RecordDateTime(value, QStringLiteral("anfordm3"));
    nachford = RecordDateTime(value, QStringLiteral("nachford"));
    nachfordeingang = RecordDateTime(value, QStringLiteral("nachfordeingang"));
    nachfordm1 = RecordDateTime(value, QStringLiteral("nachfordm1"));
    nachfordm2 = RecordDateTime(value, QStringLiteral("nachfordm2"));
    nachfordm3 = RecordDateTime(value, QStringLiteral("nachfordm3"));
    statususer = RecordText(value, QStringLiteral("statususer"));
    statusdatum = RecordDateTime(value, QStringLiteral("statusdatum"));
    zyklusstatususer = RecordText(value, QStringLiteral("zyklusstatususer"));
    zyklusstatusdatum = RecordDateTime(value, QStringLiteral("zyklusstatusdatum"));
    userdatum = RecordDateTime(value, QStringLiteral("userdatum"));

    // Only the employee's members that are present are read.
    const JsonValue* employee = FindJsonPair(value, QStringLiteral("zustaendig_mitarbeiter"));
    if (employee != nullptr && employee->IsObject()) {
        if (FindJsonPair(employee, QStringLiteral("name")) != nullptr)
            mitarbeiter_name = GetJsonString(employee, QStringLiteral("name"));
        if (FindJsonPair(employee, QStringLiteral("email")) != nullptr)
            mitarbeiter_email = GetJsonString(employee, QStringLiteral("email"));
        if (FindJsonPair(employee, QStringLiteral("auth_user_id")) != nullptr)
            mitarbeiter_auth_user_id = GetJsonInt(employee, QStringLiteral("auth_user_id"), 0);
    }

    is_all_devices_uploaded = GetJsonBool(value, QStringLiteral("is_all_devices_uploaded"), false);

    TBRQEntryClass::ReadPresentEntries(value, {
        {u"PrueferA", &PrueferA},
        {u"PrueferD", &PrueferD},
        {u"StatusEntry", &StatusEntry},
        {u"StatusZyklusEntry", &StatusZyklusEntry},
    });

    const JsonValue* rating = FindJsonPair(value, QStringLiteral("ZyklusBewertungEntry"));
    // Without a rating object both status numbers keep their earlier values, unlike the fields
    // above.
    if (rating != nullptr && !rating->IsNull()) {
        kammerstatus = GetJsonInt(rating, QStringLiteral("kammerstatus"), 0);
        prueferstatus = GetJsonInt(rating, QStringLiteral("prueferstatus"), 0);
    }

    // Entries are added to those already held, so reading the same cycle twice without Clear in
    // between lists its devices twice.
    if (const JsonValue* devices = GetJsonArray(value, QStringLiteral("ZyklusgeraetEntry"))) {
        for (const JsonValue& element : devices->Items()) {
            auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
            entry->ReadFromJSON(&element);
            // The entry's own ReadFromJSON does not fill these three. They have to be set before
            // DeviceFolderProblem runs, since it tests zyklus too and would refuse a device whose
            // zyklus was still empty.
            entry->folge = folge;
            entry->zyklus = zyklus;
            entry->praxisid = praxisid;
            // The ids become folder names: an entry that cannot name a safe
            // device folder is left out, so nothing is ever stored for it.
            const QString problem = entry->DeviceFolderProblem();
            if (!problem.isEmpty()) {
                const QString reason =
                    QStringLiteral("Gerät \"%1\" (Seriennummer \"%2\") wurde nicht übernommen: %3")
                        .arg(Printable(entry->zyklusgeraetid), Printable(entry->DeviceEntry.seriennr), problem);
                qCWarning(lcCycle).noquote() << reason;
                RefusedDevices.append(reason);
                // The refused entry is freed here by its unique_ptr; just the readable reason
                // remains.
                continue;
            }
            ZyklusgeraetEntry.push_back(std::move(entry));
        }
    }
}

int TBRQZyklusClass::CompareOrdinal(const QString& a, const QString& b)
{
    // The first differing code unit decides, so "10" sorts before "9" and "B" before "a". If one
    // text is the start of the other, the shorter comes first: "SN1" before "SN10".
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = a.at(i).unicode();
        const char16_t cb = b.at(i).unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

void TBRQZyklusClass::SortBySerialNumber(bool descending)
{
    std::stable_sort(ZyklusgeraetEntry.begin(), ZyklusgeraetEntry.end(),
                     [descending](const auto& a, const auto& b) {
                         int order = CompareOrdinal(a->DeviceEntry.seriennr, b->DeviceEntry.seriennr);
                         // Equal serial numbers are ordered by the device type number, so the
                         // result does not depend on the order in which such devices arrived.
                         if (order == 0) {
                             const int ta = a->DeviceEntry.DeviceTypEntry.keynr;
                             const int tb = b->DeviceEntry.DeviceTypEntry.keynr;
                             order = ta < tb ? -1 : (ta > tb ? 1 : 0);
                         }
                         // Descending tests for greater rather than negating the ascending result.
                         // Negation would report equal entries as ordered both ways, which
                         // std::stable_sort does not allow.
                         return descending ? order > 0 : order < 0;
                     });
}

void TBRQZyklusClass::SortByLastChange(bool descending)
{
    // Each key walks a device folder: compute it once per entry, not per comparison.
    SortByLastChange(descending, [](const TBRQZyklusDeviceEntryClass& entry) { return entry.GetNewestJsonTime(); });
}

void TBRQZyklusClass::SortByLastChange(bool descending,
                                       const std::function<TDateTime(const TBRQZyklusDeviceEntryClass&)>& key)
{
    std::vector<std::pair<TDateTime, std::unique_ptr<TBRQZyklusDeviceEntryClass>>> keyed;
    keyed.reserve(ZyklusgeraetEntry.size());
    // The entries are moved out one by one, so slots already passed hold null while key runs. The
    // key function may use the entry it is given but must not walk ZyklusgeraetEntry.
    for (auto& entry : ZyklusgeraetEntry) {
        const TDateTime value = key(*entry);
        keyed.emplace_back(value, std::move(entry));
    }
    // Only the times are compared, so entries with equal times keep their previous order in both
    // directions. Devices without any JSON file have the time 0 and therefore come first when
    // ascending.
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        return descending ? a.first > b.first : a.first < b.first;
    });
    // The vector kept its size while its pointers were away, so each sorted entry has a slot to
    // return to.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        ZyklusgeraetEntry[i] = std::move(keyed[i].second);
}

void TBRQZyklusClass::SortByLocation(bool descending)
{
    // The sort is stable and has no second key: after SortBySerialNumber, devices at the same
    // location stay in serial order. An empty location comes first when ascending.
    std::stable_sort(ZyklusgeraetEntry.begin(), ZyklusgeraetEntry.end(),
                     [descending](const auto& a, const auto& b) {
                         const int order = CompareOrdinal(a->standort, b->standort);
                         return descending ? order > 0 : order < 0;
                     });
}
