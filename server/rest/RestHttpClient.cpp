/*
 * Turns one request description into one blocking libcurl transfer and sorts the outcome into a
 * reply, an abort, an oversized body or a transport error. Execute checks the address, sets up the
 * reused easy handle, runs the transfer and detaches its stack buffers again. WriteBody and
 * Progress are called by libcurl during that run and report back through a TransferContext. The
 * mutex guards only the process-wide test certificate, not the handle, so one client must not run
 * two requests at the same time.
 */
#include "server/rest/RestHttpClient.h"

#include "foundation/core/UiThreadWork.h"

#include <QFile>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

QMutex g_caMutex;
QByteArray g_testCa;

// libcurl's global setup has to be finished before the first easy handle is created; call_once
// also makes clients constructed at the same moment on other threads wait for it.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList octets = host.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString& octet : octets) {
        bool ok = false;
        const int value = octet.toInt(&ok);
        if (!ok || value < 0 || value > 255 || octet.isEmpty() || octet.size() > 3)
            return false;
    }
    return octets.first() == QLatin1String("127");
}

// Links Execute with the two C callbacks and lives on Execute's stack. The flags keep the precise
// reason for a stop, because libcurl reports a refused block only as a general write error.
struct TransferContext {
    const RestHttpRequest* request = nullptr;
    CURL* curl = nullptr;
    QByteArray* body = nullptr;
    bool tooLarge = false;
    bool sinkFailed = false;
    bool aborted = false;
};

// Returning a number other than the bytes offered makes libcurl end the transfer; the flag set
// just before tells Execute which of the two causes it was.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* context = static_cast<TransferContext*>(user);
    const size_t length = size * count;
    if (context->request->sink) {
        if (context->request->sink->write(data, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
            context->sinkFailed = true;
            return 0;
        }
        return length;
    }
    const qint64 limit = context->request->maxBodyBytes;
    // Counts the bytes that really arrive, so it also stops replies that announce no length. With
    // a limit of 100 and 90 bytes held, a block of 10 still fits and one of 11 ends the transfer.
    if (context->body->size() + static_cast<qint64>(length) > limit) {
        context->tooLarge = true;
        return 0;
    }
    if (context->body->isEmpty()) {
        // An announced length is reserved once, so the buffer never doubles past the limit.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
            && announced > 0 && announced <= limit)
            context->body->reserve(static_cast<qsizetype>(announced));
    }
    context->body->append(data, static_cast<qsizetype>(length));
    return length;
}

// Runs on the thread that called Execute, again and again during the transfer. A nonzero return
// aborts it; once onUpload has refused, onDownload is not asked any more.
int Progress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
             curl_off_t uploaded)
{
    auto* context = static_cast<TransferContext*>(user);
    const RestHttpRequest& request = *context->request;
    bool go = true;
    if (request.onUpload && uploadTotal > 0)
        go = request.onUpload(uploadTotal, uploaded);
    if (go && request.onDownload) {
        // libcurl's own total is 0 both for an unknown and for an empty length. The query tells
        // them apart and yields -1 for unknown, as onDownload expects.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
            announced = -1;
        (void)downloadTotal;
        go = request.onDownload(announced, downloaded);
    }
    if (!go) {
        context->aborted = true;
        return 1;
    }
    return 0;
}

QByteArray NoProxyList()
{
    // Keep whatever the environment excludes from a proxy, and never send loopback
    // traffic through one.
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    if (!list.isEmpty())
        list += ',';
    return list + "localhost,127.0.0.1,::1";
}

} // namespace

RestFormPart RestFormPart::Text(const QByteArray& name, const QByteArray& value, const QByteArray& contentType)
{
    RestFormPart part;
    part.name = name;
    part.data = value;
    part.contentType = contentType;
    return part;
}

// Only the path is kept, so the file must stay in place until Execute has returned.
RestFormPart RestFormPart::File(const QByteArray& name, const QString& path, const QByteArray& fileName,
                                const QByteArray& contentType)
{
    RestFormPart part;
    part.name = name;
    part.filePath = path;
    part.fileName = fileName;
    part.contentType = contentType;
    part.isFile = true;
    return part;
}

RestHttpClient::RestHttpClient()
{
    GlobalInit();
    // May yield null; that is not reported here but by each Execute as an error result.
    m_curl = curl_easy_init();
}

RestHttpClient::~RestHttpClient()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void RestHttpClient::SetTestCertificateAuthority(const QByteArray& pem)
{
    QMutexLocker lock(&g_caMutex);
    g_testCa = pem;
}

QByteArray RestHttpClient::TestCertificateAuthority()
{
    QMutexLocker lock(&g_caMutex);
    return g_testCa;
}

bool RestHttpClient::IsAllowedUrl(const QString& url, QString* reason)
{
    auto fail = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    // Looks at the raw text before QUrl sees it, so a line break or blank is refused rather than
    // normalised away.
    for (const QChar c : url)
        if (c.unicode() < 0x21 || c.unicode() == 0x7F)
            return fail(QStringLiteral("The address contains blanks or control characters."));
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return fail(QStringLiteral("The address is not a valid URL."));
    if (!parsed.userInfo().isEmpty())
        return fail(QStringLiteral("The address must not contain user information."));
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http") && IsLoopbackHost(parsed.host()))
        return true;
    return fail(QStringLiteral("Only https:// addresses are allowed (http:// only to this computer)."));
}

RestHttpResult RestHttpClient::Execute(const RestHttpRequest& request)
{
    UiThreadWork::Note();
    RestHttpResult result;
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        result.errorText = QStringLiteral("The HTTP library could not be initialised.");
        return result;
    }
    QString reason;
    if (!IsAllowedUrl(request.url, &reason)) {
        result.errorText = reason;
        return result;
    }

    // Drops all options of the previous request but keeps the open connections. Whatever a request
    // relies on must therefore be set again below.
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray noProxy = NoProxyList();
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Requests run on worker threads, where libcurl must not use signals for its time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tervan/1.0");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

    const QByteArray testCa = TestCertificateAuthority();
    if (!testCa.isEmpty()) {
        curl_blob blob{const_cast<char*>(testCa.constData()), static_cast<size_t>(testCa.size()), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    // libcurl keeps a pointer to this list and does not copy it, so it may be freed only after the
    // transfer.
    curl_slist* headers = nullptr;
    for (const QByteArray& header : request.headers)
        headers = curl_slist_append(headers, header.constData());
    // No "100-continue" round trip before a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = nullptr;
    if (request.isForm) {
        mime = curl_mime_init(curl);
        for (const RestFormPart& field : request.form) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, field.name.constData());
            if (field.isFile) {
                const QByteArray localPath = QFile::encodeName(field.filePath);
                // This call also sets the sent file name to the local one, so curl_mime_filename
                // has to come after it.
                curl_mime_filedata(part, localPath.constData());
                curl_mime_filename(part, field.fileName.constData());
            } else {
                curl_mime_data(part, field.data.constData(), static_cast<size_t>(field.data.size()));
            }
            if (!field.contentType.isEmpty())
                curl_mime_type(part, field.contentType.constData());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (request.hasBody) {
        // The body is not copied and may hold zero bytes, hence the explicit size. Setting it also
        // turns the transfer into a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Replaces only the verb: a PATCH with a body runs as the POST set up above under another
    // name.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    else if (request.method == "POST" && !request.isForm && !request.hasBody) {
        // Without an explicit empty body nothing would have switched the handle to POST, and a GET
        // would go out.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    TransferContext context;
    context.request = &request;
    context.curl = curl;
    context.body = &result.body;
    // A reply announcing more than the limit is refused before its body arrives.
    if (!request.sink && request.maxBodyBytes >= 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);

    const CURLcode code = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this call may stay referenced by the handle: the buffers live on this stack.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_slist_free_all(headers);
    if (mime)
        curl_mime_free(mime);

    result.aborted = context.aborted || code == CURLE_ABORTED_BY_CALLBACK;
    result.tooLarge = context.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    // Any status counts as a reply, 404 and 500 included; judging it is left to the caller.
    if (code == CURLE_OK && status > 0) {
        result.replied = true;
        result.status = static_cast<int>(status);
        return result;
    }
    if (result.aborted)
        result.errorText = QStringLiteral("Operation aborted.");
    else if (result.tooLarge)
        result.errorText = QStringLiteral("The reply is larger than allowed.");
    else if (context.sinkFailed)
        result.errorText = QStringLiteral("The received data could not be written: ")
            + (request.sink ? request.sink->errorString() : QString());
    else
        result.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    // A connection that breaks after a 200 header also ends here. Status and partial body are
    // dropped so that nobody takes a fragment for the whole reply.
    result.status = 0;
    result.body.clear();
    return result;
}
