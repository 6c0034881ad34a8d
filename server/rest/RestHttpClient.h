#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;

// One field of a multipart/form-data body.
struct RestFormPart {
    QByteArray name;
    QByteArray data;        // text fields
    QString filePath;       // file fields: read while sending
    QByteArray fileName;    // as sent in the part header (UTF-8)
    QByteArray contentType; // empty: none named
    bool isFile = false;

    static RestFormPart Text(const QByteArray& name, const QByteArray& value, const QByteArray& contentType = {});
    static RestFormPart File(const QByteArray& name, const QString& path, const QByteArray& fileName,
                             const QByteArray& contentType);
};

struct RestHttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QByteArray> headers;          // "Name: value"
    bool hasBody = false;
    QByteArray body;
    bool isForm = false;
    std::vector<RestFormPart> form;
    long connectTimeoutSeconds = 30;
    long lowSpeedSeconds = 30;          // ends a transfer that moves nothing for this long
    // Progress; returning false aborts the transfer.
    std::function<bool(qint64 total, qint64 done)> onUpload;
    std::function<bool(qint64 total, qint64 done)> onDownload; // total -1 when not announced
    QIODevice* sink = nullptr;          // reply body goes here instead of into memory, unbounded
    // A reply kept in memory that would grow past this is aborted while it arrives.
    qint64 maxBodyBytes = kMaxReplyBytes;

    static constexpr qint64 kMaxReplyBytes = qint64(32) * 1024 * 1024;
};

struct RestHttpResult {
    bool replied = false;   // a whole HTTP reply arrived (any status)
    bool aborted = false;   // a progress callback asked to stop
    bool tooLarge = false;  // the reply was longer than maxBodyBytes and was cut off
    int status = 0;
    QByteArray body;
    QString errorText;      // why no reply arrived; never holds secrets or bodies
};

// Synchronous HTTP(S) over one libcurl easy handle, reused for every request of its owner
// so that connections are kept alive. Certificates are verified the standard way; no
// redirect is followed (a bearer token must not travel to another address); only http and
// https are spoken, and http only to a loopback host. Never a total time-out: large
// uploads must not be cut, a stalled transfer ends through the low-speed limit instead.
class RestHttpClient {
public:
    RestHttpClient();
    ~RestHttpClient();
    RestHttpClient(const RestHttpClient&) = delete;
    RestHttpClient& operator=(const RestHttpClient&) = delete;

    RestHttpResult Execute(const RestHttpRequest& request);

    // https:// to any host, http:// only to a loopback host; nothing else.
    static bool IsAllowedUrl(const QString& url, QString* reason = nullptr);

    // Trust anchors added for tests (PEM). Production code never calls this: the
    // system's certificate store is used as it is.
    static void SetTestCertificateAuthority(const QByteArray& pem);
    static QByteArray TestCertificateAuthority();

private:
    void* m_curl = nullptr;
};
