#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}

namespace tervan::testserver {

class TestCertificates;

// The server's endpoints, found from the path below "/api".
enum class Endpoint {
    Auth,                // POST /auth
    AuthTest,            // GET  /auth/test
    PraxisInfo,          // GET  /praxisinfo/<user guid>
    UploadStatus,        // GET  /praxisinfo/getuploadstatus/<zyklusgeraetid>
    UserComMail,         // GET  /usercommail/<user guid>
    SetUserComMail,      // POST /setusercommail/
    ClientUpdateVersion, // GET  /getclientupdateversion/
    GenerateLink,        // GET  /generate-link/<version>
    UserDetail,          // GET  /userdetail/<user id>
    SaveImageInfo,       // POST /save-image-info/
    SaveMangelInfo,      // PATCH /save-mangel-info/
    GenerateDeviceLink,  // GET  /generate-device-link/?...
    Download,            // GET  /files/<name> (generated links, no authorization)
    UploadVault,         // POST /upload-vault/ (multipart)
    UploadBericht,       // POST /upload-bericht/ (multipart)
    SendMail,            // POST /send-mail-with-attachments/ (multipart)
    PasswordReset,       // GET  /password_reset (browser page, outside /api)
    Unknown,
};

const char* EndpointName(Endpoint endpoint);

struct RecordedPart {
    std::string name;
    std::string fileName;          // as written in the part header (raw bytes)
    bool hasFileName = false;
    std::string contentType;       // empty when the part names none
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One request exactly as it arrived.
struct RecordedRequest {
    Endpoint endpoint = Endpoint::Unknown;
    std::string method;
    std::string target;            // raw request target: path and query, not decoded
    std::string path;              // raw path (target up to '?')
    std::string query;             // raw query (after '?'), empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;              // raw body bytes, multipart bodies included
    std::vector<RecordedPart> parts; // filled for multipart/form-data bodies
    bool bodyComplete = true;      // false when the client stopped sending

    std::string Header(const std::string& name) const; // first of that name, case-insensitive
    bool HasHeader(const std::string& name) const;
    const RecordedPart* Part(const std::string& name) const;
};

// A scripted answer for an endpoint; replaces the built-in behaviour.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;                 // wait before answering
    // Download pacing: the body goes out in pieces of chunkBytes with chunkDelayMs between them.
    std::size_t chunkBytes = 0;
    int chunkDelayMs = 0;
    bool withoutContentLength = false; // chunked transfer, no announced length
    // Cuts the connection after this many body bytes although more were announced.
    std::optional<std::size_t> cutAfterBytes;
    // Upload pacing: the request body is read slowly (pause after every received block).
    int readDelayMsPerBlock = 0;
    // A large body made while sending, never held: `body`, then this many filler bytes,
    // then `bodyEnd`.
    std::size_t fillBytes = 0;
    char fillByte = 'x';
    std::string bodyEnd;

    static ScriptedReply Json(int status, std::string body);
};

struct DemoUser {
    std::string username;
    std::string password;
    int userId = 0;
    std::string guid;
    std::string email;             // communication e-mail
    int validated = 0;
    std::string firstName;
    std::string lastName;
};

struct DemoUploadStatus {
    int status = 0;
    std::string registerdate;      // compact "yyyymmddhhnnss"
};

// 127.0.0.1-only HTTP(S) server standing in for the review authority's REST API.
// Unscripted endpoints answer from a small built-in practice model so that a whole
// session can run against it; every request is recorded.
class TestServer {
public:
    struct Options {
        bool https = false;
        bool wrongHostCertificate = false; // HTTPS with a certificate for another host
        int port = 0;                      // 0: any free port
        int lifetimeSeconds = 600;         // stops by itself after this time (0: never)
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    bool IsRunning() const;
    // Blocks until the server stopped (lifetime, Stop from another thread).
    void Wait();

    int Port() const { return port_; }
    std::string Origin() const;  // "http://127.0.0.1:<port>"
    std::string BaseUrl() const; // Origin() + "/api"

    // PEM of the authority that signed the HTTPS certificates; empty for HTTP.
    std::string CaCertificatePem() const;

    // Scripting: one-shot replies are used first, in order; then the standing reply.
    void ScriptOnce(Endpoint endpoint, ScriptedReply reply);
    void Script(Endpoint endpoint, ScriptedReply reply);
    void ClearScripts();
    // Every reply, scripted or built in, waits at least this long (a slow line).
    void SetReplyDelay(int ms) { replyDelayMs_.store(ms); }

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(Endpoint endpoint) const;
    std::optional<RecordedRequest> LastRequest(Endpoint endpoint) const;
    std::size_t RequestCount(Endpoint endpoint) const;
    void ClearRequests();
    // Waits until at least count requests of the endpoint arrived or the time passed.
    bool WaitForRequests(Endpoint endpoint, std::size_t count, int timeoutMs) const;

    // Built-in practice model.
    void AddUser(const DemoUser& user);
    // A token the server accepts as signed in for the user id.
    void AddToken(const std::string& token, int userId);
    void RevokeTokens();
    void SetPracticeIndex(const std::string& userGuid, std::string indexJson);
    void SetUploadStatus(const std::string& zyklusgeraetid, DemoUploadStatus status);
    // Serves bytes under "/files/<name>"; returns the download_url ("/files/<name>").
    std::string AddFile(const std::string& name, std::string bytes);
    // The archive that "/generate-device-link/" hands out for a device (and defect id).
    void SetDeviceArchive(const std::string& deviceGuid, int mangelId, std::string bytes);
    void SetClientVersion(int version);
    std::optional<std::string> StoredDeviceArchive(const std::string& deviceGuid, int mangelId) const;

    // Loads the demo practice (users, index, statuses) from an index JSON whose
    // top level is the practice; the demo login is demo / demo.
    void LoadDemoPractice(const std::string& indexJson);

private:
    struct State;

    void Handle(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader);
    ScriptedReply NextReply(Endpoint endpoint, bool* scripted);
    ScriptedReply BuiltInReply(const RecordedRequest& request);
    void ApplyReply(const ScriptedReply& reply, httplib::Response& response);
    bool SleepUnlessStopping(int ms) const;
    void Record(RecordedRequest request);

    Options options_;
    std::unique_ptr<TestCertificates> certificates_;
    std::unique_ptr<httplib::Server> server_;
    std::thread listenThread_;
    std::thread watchdog_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> replyDelayMs_{0};
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<Endpoint, std::deque<ScriptedReply>> once_;
    std::map<Endpoint, ScriptedReply> standing_;
    std::vector<RecordedRequest> requests_;
    std::unique_ptr<State> state_;
};

// Finds the endpoint of a raw request path.
Endpoint ClassifyPath(const std::string& method, const std::string& rawPath);

// Splits a multipart/form-data body; false when it is malformed.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<RecordedPart>* parts);

std::string PercentDecode(const std::string& text);

} // namespace tervan::testserver
