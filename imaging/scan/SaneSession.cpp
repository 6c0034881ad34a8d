/*
 * Drives SANE from start to close for listing devices, reading their choices and scanning pages.
 * Listing, capability reading and scanning each take the same mutex, then call Init, and the
 * latter two open the device and leave its closing to an OpenDevice object. Scan applies the
 * settings, then alternates sane_start and ReadPage, which feeds the data through a
 * SaneImageAssembler and hands back one image. Options are looked up by name for each use. SANE
 * statuses become SaneResult values on the way out, so callers never see a SANE type.
 */
#include "imaging/scan/SaneSession.h"

#include "imaging/scan/SaneCancelToken.h"
#include "imaging/scan/SaneImageAssembler.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

std::mutex& OperationMutex()
{
    // The mutex is not recursive and Scan() holds it while its callbacks run, so a callback must
    // not call ListDevices(), ReadCapabilities() or Scan() on the same thread.
    static std::mutex mutex;
    return mutex;
}

QString StatusText(SANE_Status status)
{
    return QString::fromLocal8Bit(sane_strstatus(status));
}

// Closes the device and withdraws it from the cancel token first.
class OpenDevice {
public:
    OpenDevice(SANE_Handle handle, SaneCancelToken* token)
        : m_handle(handle)
        , m_token(token)
    {
        if (m_token)
            m_token->SetHandle(m_handle);
    }
    ~OpenDevice()
    {
        // In the reverse order, a cancel from another thread could still find the handle in the
        // token after it was closed.
        if (m_token)
            m_token->SetHandle(nullptr);
        sane_close(m_handle);
    }
    // A copy would close the same handle a second time.
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    SANE_Handle Get() const { return m_handle; }

private:
    SANE_Handle m_handle;
    SaneCancelToken* m_token;
};

SaneResult Open(const QString& deviceName, SANE_Handle* handle)
{
    const SANE_Status status = sane_open(deviceName.toLocal8Bit().constData(), handle);
    if (status != SANE_STATUS_GOOD)
        return SaneResult::Failure(SaneResult::Code::OpenFailed, deviceName + QStringLiteral(": ") + StatusText(status));
    return SaneResult::Success();
}

// Index of the active option with that name, or -1.
int FindOption(SANE_Handle handle, const char* name, const SANE_Option_Descriptor** descriptor)
{
    // Option 0 holds the number of options including itself, so a count of 5 means indexes 1 to 4
    // are searched. The search is repeated on each call because setting one option can make others
    // active or inactive.
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d || !d->name || std::strcmp(d->name, name) != 0 || !SANE_OPTION_IS_ACTIVE(d->cap))
            continue;
        if (descriptor)
            *descriptor = d;
        return i;
    }
    return -1;
}

QString GetStringOption(SANE_Handle handle, int index, const SANE_Option_Descriptor* d)
{
    if (d->type != SANE_TYPE_STRING || d->size <= 0)
        return {};
    // One zero byte more than the option's size, so the text ends even if the backend fills the
    // whole buffer.
    QByteArray value(d->size + 1, '\0');
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return QString::fromLocal8Bit(value.constData());
}

// A single-valued int or fixed option as a whole number; 0 when unreadable.
int GetNumberOption(SANE_Handle handle, int index, const SANE_Option_Descriptor* d)
{
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < int(sizeof(SANE_Word)))
        return 0;
    // The backend writes d->size bytes, so the buffer must hold the whole option although only the
    // first word is used. The extra word also covers a size that is no multiple of a word.
    std::vector<SANE_Word> words(std::size_t(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return 0;
    // SANE_Fixed counts in 1/65536 steps: 19660800 stands for 300.0. Rounding keeps a value just
    // below a whole number from losing one.
    return d->type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(words[0]))) : words[0];
}

int ResolutionNow(SANE_Handle handle)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = FindOption(handle, SANE_NAME_SCAN_RESOLUTION, &d);
    // Asks the device instead of repeating the requested value, because a backend may round what
    // it was given. A missing option or a negative value gives 0, which means unknown.
    return index < 0 ? 0 : std::max(0, GetNumberOption(handle, index, d));
}

QStringList StringChoices(const SANE_Option_Descriptor* d)
{
    QStringList list;
    // The list ends with a null pointer. An option without such a list gives an empty result, not
    // an error.
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            list.append(QString::fromLocal8Bit(*s));
    return list;
}

QList<int> ResolutionChoices(const SANE_Option_Descriptor* d, int current)
{
    auto number = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(w))) : int(w); };
    QList<int> list;
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        // The first word is the number of values that follow: {3, 150, 300, 600} gives 150, 300
        // and 600.
        const SANE_Word count = d->constraint.word_list[0];
        for (SANE_Word i = 1; i <= count; ++i)
            list.append(number(d->constraint.word_list[i]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        // Limits are converted to whole dpi before comparing. A range of 100 to 600 gives 100,
        // 150, 200, 300, 400 and 600.
        const int low = number(d->constraint.range->min);
        const int high = number(d->constraint.range->max);
        // A range offers the usual document resolutions inside it.
        for (int value : {75, 100, 150, 200, 300, 400, 600, 1200})
            if (value >= low && value <= high)
                list.append(value);
    }
    // The value in use is offered even if it is not among the usual ones, such as 240 in a range.
    if (current > 0)
        list.append(current);
    // Sorting has to come first, since std::unique removes only neighbouring duplicates.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // A resolution of 0 in the settings means keep the device's value, so it cannot be offered as
    // a choice.
    list.removeIf([](int v) { return v <= 0; });
    return list;
}

SaneResult SetOption(SANE_Handle handle, const QString& name, const QString& text)
{
    const QByteArray key = name.toLatin1();
    const SANE_Option_Descriptor* d = nullptr;
    const int index = FindOption(handle, key.constData(), &d);
    if (index < 0)
        return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": keine solche Einstellung"));
    // An option can be active and readable yet not settable by software, so this is tested apart
    // from the lookup.
    if (!SANE_OPTION_IS_SETTABLE(d->cap))
        return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": nicht einstellbar"));
    SANE_Status status = SANE_STATUS_INVAL;
    switch (d->type) {
    case SANE_TYPE_STRING: {
        QByteArray value = text.toLocal8Bit();
        // The size includes the terminating zero: an option of size 5 takes at most 4 bytes,
        // counted after conversion to the local encoding.
        if (value.size() >= d->size)
            return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": Wert zu lang"));
        // Padded to the full option size because the backend may read or write that many bytes,
        // not just the length of the text.
        value.resize(d->size, '\0');
        status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        break;
    }
    case SANE_TYPE_BOOL: {
        const QString t = text.trimmed().toLower();
        // Only these three words switch the option on, in upper or lower case. Other text,
        // including an empty one, switches it off.
        SANE_Bool value = (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1"))
            ? SANE_TRUE : SANE_FALSE;
        status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &value, nullptr);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        bool ok = false;
        const double number = text.trimmed().toDouble(&ok);
        if (!ok || d->size != int(sizeof(SANE_Word)))
            return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": ungültiger Wert"));
        // Fixed options keep fractions: 2.5 becomes 163840. Integer options round, so 299.6
        // becomes 300.
        SANE_Word value = d->type == SANE_TYPE_FIXED ? SANE_FIX(number) : SANE_Word(std::lround(number));
        status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &value, nullptr);
        break;
    }
    default:
        return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": nicht einstellbar"));
    }
    // A good status can also mean that the backend rounded the value. No info flags are requested,
    // so this goes unnoticed here and ResolutionNow() reads the resolution back later.
    if (status != SANE_STATUS_GOOD)
        return SaneResult::Failure(SaneResult::Code::OptionFailed, name + QStringLiteral(": ") + StatusText(status));
    return SaneResult::Success();
}

SaneResult ApplySettings(SANE_Handle handle, const SaneScanSettings& settings)
{
    std::vector<std::pair<QString, QString>> all;
    // The order matters: the source can change which modes and resolutions the device accepts, and
    // the mode can change the resolutions. Empty entries are left out, so the device keeps its own
    // value.
    if (!settings.source.isEmpty())
        all.emplace_back(QStringLiteral(SANE_NAME_SCAN_SOURCE), settings.source);
    if (!settings.mode.isEmpty())
        all.emplace_back(QStringLiteral(SANE_NAME_SCAN_MODE), settings.mode);
    if (settings.resolution > 0)
        all.emplace_back(QStringLiteral(SANE_NAME_SCAN_RESOLUTION), QString::number(settings.resolution));
    // Coming last, an entry here that names one of the three options above overrides it.
    all.insert(all.end(), settings.backendOptions.begin(), settings.backendOptions.end());
    for (const auto& [name, value] : all) {
        const SaneResult r = SetOption(handle, name, value);
        // Stops at the first refusal. Options set before it stay set on the open handle, which
        // Scan() then closes without starting.
        if (!r.Ok())
            return r;
    }
    return SaneResult::Success();
}

SaneResult DeviceStatus(SANE_Status status, const QString& during)
{
    // A cancel reported by SANE gets its own code, so that callers can tell it from a device
    // fault.
    if (status == SANE_STATUS_CANCELLED)
        return SaneResult::Failure(SaneResult::Code::Cancelled, during);
    return SaneResult::Failure(SaneResult::Code::DeviceError, during + QStringLiteral(": ") + StatusText(status));
}

SaneImageAssembler::FrameKind KindOf(SANE_Frame frame, bool* known)
{
    using K = SaneImageAssembler::FrameKind;
    *known = true;
    // There is no default case: a frame type not listed falls through to known = false, and the
    // Gray returned then is only a filler that the caller must ignore.
    switch (frame) {
    case SANE_FRAME_GRAY: return K::Gray;
    case SANE_FRAME_RGB: return K::Rgb;
    case SANE_FRAME_RED: return K::Red;
    case SANE_FRAME_GREEN: return K::Green;
    case SANE_FRAME_BLUE: return K::Blue;
    }
    *known = false;
    return K::Gray;
}

// Reads the page whose first frame sane_start has just begun.
SaneResult ReadPage(SANE_Handle handle, SaneCancelToken& cancel, const SaneSession::ScanCallbacks& callbacks,
    QImage* page)
{
    SaneImageAssembler assembler;
    std::array<SANE_Byte, 64 * 1024> buffer{};
    int lastPercent = -1;
    for (bool firstFrame = true; !assembler.Complete(); firstFrame = false) {
        // Scan() has started the first frame. Each later frame of a three-pass page needs its own
        // sane_start before its parameters and data can be read.
        if (!firstFrame) {
            const SANE_Status status = sane_start(handle);
            if (status != SANE_STATUS_GOOD)
                return DeviceStatus(status, QStringLiteral("sane_start"));
        }
        SANE_Parameters p{};
        // Asked after sane_start, because before it SANE gives only an estimate. Each frame is
        // asked anew, as its colour and last-frame flag differ.
        const SANE_Status status = sane_get_parameters(handle, &p);
        if (status != SANE_STATUS_GOOD)
            return DeviceStatus(status, QStringLiteral("sane_get_parameters"));
        bool known = false;
        SaneImageAssembler::FrameFormat format;
        format.kind = KindOf(p.format, &known);
        format.lastFrame = p.last_frame != SANE_FALSE;
        format.bytesPerLine = p.bytes_per_line;
        format.pixelsPerLine = p.pixels_per_line;
        // Every negative height is mapped to -1, the one negative value BeginFrame() accepts.
        format.lines = p.lines < 0 ? -1 : p.lines;
        format.depth = p.depth;
        QString why;
        if (!known)
            return SaneResult::Failure(SaneResult::Code::BadData, QStringLiteral("Unbekanntes Bildformat des Scanners"));
        if (!assembler.BeginFrame(format, &why))
            return SaneResult::Failure(SaneResult::Code::BadData, why);
        for (;;) {
            // Checked before each block, so a cancel takes effect between two reads at the latest
            // when the current read returns.
            if (!cancel.BeginRead())
                return SaneResult::Failure(SaneResult::Code::Cancelled, QStringLiteral("abgebrochen"));
            SANE_Int length = 0;
            const SANE_Status read = sane_read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
            // Comes directly after the read and before its status is looked at, so every
            // successful BeginRead() is paired whichever way the loop is left.
            cancel.EndRead();
            if (read == SANE_STATUS_EOF)
                break;
            if (read != SANE_STATUS_GOOD)
                return DeviceStatus(read, QStringLiteral("sane_read"));
            // Append() trusts the length, so a value outside the buffer must stop here. A length
            // of 0 with a good status is allowed and adds nothing.
            if (length < 0 || length > SANE_Int(buffer.size()))
                return SaneResult::Failure(SaneResult::Code::BadData, QStringLiteral("sane_read: ungültige Länge"));
            if (!assembler.Append(buffer.data(), std::size_t(length), &why))
                return SaneResult::Failure(SaneResult::Code::BadData, why);
            const int percent = assembler.Percent();
            // lastPercent starts at -1, so 0 is reported too, and it is kept across colour passes.
            // An unknown height gives -1 and no report.
            if (percent >= 0 && percent != lastPercent && callbacks.progress) {
                lastPercent = percent;
                callbacks.progress(percent);
            }
        }
        assembler.EndFrame();
    }
    *page = assembler.Image();
    // Happens when the data ended before one whole line, or when a colour frame was flagged as
    // last before all three colours had arrived.
    if (page->isNull())
        return SaneResult::Failure(SaneResult::Code::BadData, QStringLiteral("Der Scanner lieferte keine Bildzeile."));
    return SaneResult::Success();
}

} // namespace

SaneResult SaneSession::Init()
{
    static std::once_flag once;
    static SaneResult outcome;
    // Threads arriving during the first call wait for it. The outcome is written only in here, so
    // it can be copied afterwards without a lock; a failure is kept and not tried again.
    std::call_once(once, [] {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD)
            outcome = SaneResult::Failure(SaneResult::Code::InitFailed, StatusText(status));
    });
    return outcome;
}

SaneResult SaneSession::ListDevices(std::vector<SaneDevice>* devices)
{
    std::lock_guard lock(OperationMutex());
    // Cleared before anything can fail, so a failed listing leaves no devices from an earlier one.
    devices->clear();
    const SaneResult init = Init();
    if (!init.Ok())
        return init;
    const SANE_Device** list = nullptr;
    // SANE_FALSE includes devices reached over the network, not just those attached locally.
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD)
        return DeviceStatus(status, QStringLiteral("sane_get_devices"));
    // The array belongs to SANE and lasts only until the next sane_get_devices call, so the texts
    // are copied while the lock is held.
    for (const SANE_Device** d = list; d && *d; ++d) {
        SaneDevice device;
        device.name = QString::fromLocal8Bit((*d)->name);
        device.vendor = QString::fromLocal8Bit((*d)->vendor).trimmed();
        device.model = QString::fromLocal8Bit((*d)->model).trimmed();
        device.type = QString::fromLocal8Bit((*d)->type);
        devices->push_back(device);
    }
    return SaneResult::Success();
}

SaneResult SaneSession::ReadCapabilities(const QString& deviceName, SaneCapabilities* capabilities)
{
    std::lock_guard lock(OperationMutex());
    *capabilities = {};
    const SaneResult init = Init();
    if (!init.Ok())
        return init;
    SANE_Handle raw = nullptr;
    const SaneResult opened = Open(deviceName, &raw);
    if (!opened.Ok())
        return opened;
    // Closes the device on every return below. There is no token because this operation cannot be
    // cancelled.
    OpenDevice device(raw, nullptr);
    const SANE_Option_Descriptor* d = nullptr;
    int index = FindOption(raw, SANE_NAME_SCAN_SOURCE, &d);
    // A device without this option is no error: the fields keep their defaults and the next option
    // is tried.
    if (index >= 0) {
        capabilities->sources = StringChoices(d);
        capabilities->currentSource = GetStringOption(raw, index, d);
    }
    index = FindOption(raw, SANE_NAME_SCAN_MODE, &d);
    if (index >= 0) {
        capabilities->modes = StringChoices(d);
        capabilities->currentMode = GetStringOption(raw, index, d);
    }
    index = FindOption(raw, SANE_NAME_SCAN_RESOLUTION, &d);
    if (index >= 0) {
        capabilities->currentResolution = GetNumberOption(raw, index, d);
        capabilities->resolutions = ResolutionChoices(d, capabilities->currentResolution);
    }
    return SaneResult::Success();
}

SaneResult SaneSession::Scan(const QString& deviceName, const SaneScanSettings& settings, SaneCancelToken& cancel,
    const ScanCallbacks& callbacks)
{
    std::lock_guard lock(OperationMutex());
    const SaneResult init = Init();
    if (!init.Ok())
        return init;
    // The wait for the lock may have been long, so a cancel made meanwhile is honoured before the
    // device is opened.
    if (cancel.IsCancelled())
        return SaneResult::Failure(SaneResult::Code::Cancelled, QStringLiteral("abgebrochen"));
    SANE_Handle raw = nullptr;
    const SaneResult opened = Open(deviceName, &raw);
    if (!opened.Ok())
        return opened;
    // From here on the token knows the handle. The object is destroyed on return, after the
    // sane_cancel at the end.
    OpenDevice device(raw, &cancel);
    SaneResult result = ApplySettings(raw, settings);
    if (!result.Ok())
        return result;

    QString source = settings.source;
    // Without a requested source the device's current one decides, as it may be set to the feeder
    // already. If that is unreadable too, the text stays empty and one page is read.
    if (source.isEmpty()) {
        const SANE_Option_Descriptor* d = nullptr;
        const int index = FindOption(raw, SANE_NAME_SCAN_SOURCE, &d);
        if (index >= 0)
            source = GetStringOption(raw, index, d);
    }
    const bool feeder = IsFeederSource(source);

    for (int pages = 0;; ++pages) {
        if (cancel.IsCancelled()) {
            result = SaneResult::Failure(SaneResult::Code::Cancelled, QStringLiteral("abgebrochen"));
            break;
        }
        const SANE_Status status = sane_start(raw);
        // With three sheets the fourth start reports no documents while pages is 3. The result is
        // still the success of the last page, so the scan ends well.
        if (status == SANE_STATUS_NO_DOCS && feeder && pages > 0)
            break; // the feeder is empty: every sheet was read
        if (status == SANE_STATUS_NO_DOCS) {
            result = SaneResult::Failure(SaneResult::Code::NoDocuments, StatusText(status));
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            result = DeviceStatus(status, QStringLiteral("sane_start"));
            break;
        }
        QImage page;
        result = ReadPage(raw, cancel, callbacks, &page);
        // A read broken off by the user's cancel is a cancel, whatever status
        // the backend gave the interrupted call.
        if (!result.Ok() && cancel.IsCancelled())
            result = SaneResult::Failure(SaneResult::Code::Cancelled, QStringLiteral("abgebrochen"));
        if (!result.Ok())
            break;
        // Handed out before the next start, so a later failure cannot take the page back. The
        // resolution is read while the device is still open.
        if (callbacks.page)
            callbacks.page(page, ResolutionNow(raw));
        // Without a feeder nothing would report the end, and the same original would be scanned
        // again and again.
        if (!feeder)
            break;
    }
    // SANE needs this to end an acquisition, after a normal last page as well as after an error or
    // a cancel, and it must precede sane_close.
    sane_cancel(raw);
    return result;
}

bool SaneSession::IsFeederSource(const QString& source)
{
    // Matches parts of the name, so "ADF Duplex" and "Automatic Document Feeder" both count, while
    // "Flatbed" and an empty name do not.
    return source.contains(QLatin1String("adf"), Qt::CaseInsensitive)
        || source.contains(QLatin1String("feeder"), Qt::CaseInsensitive);
}
