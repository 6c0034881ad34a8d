/*
 * Runs an HTTP or HTTPS server on the loopback address that imitates the practice service and
 * keeps a record of what clients send. A request is classified by its path, matched with a
 * scripted reply if one is waiting, read, and otherwise answered from a small model of users,
 * tokens and files. It is recorded before the answer goes out, and the answer can be delayed,
 * paced or cut off. Handler threads, the watchdog and callers share the scripts, records and model
 * under one mutex; a condition variable announces new records and shutdown.
 */
#include "tools/testserver/TestServer.h"

#include "tools/testserver/RequestJson.h"
#include "tools/testserver/TestCertificates.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace tervan::testserver {

namespace {

constexpr const char* kJson = "application/json";

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F can be
// when char is signed.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// Local time as 14 digits, so 9:30 on 5 January 2026 reads 20260105093000. Days are added as 86400
// seconds each. localtime_r fills a caller's buffer, which suits handlers running in parallel.
std::string CompactNow(int addDays = 0)
{
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(addDays) * 86400;
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    return buffer;
}

// Gives two lower-case digits per byte, so 20 bytes make a token of 40 characters. The lock guards
// the random device shared by all threads.
std::string RandomHex(std::size_t bytes)
{
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned value = device() & 0xFFu;
        // High half first, then low half: the value 0xA7 adds "a7".
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}

std::string ErrorBody(const std::string& message)
{
    return "{\"error\":" + JsonQuote(message) + "}";
}

// Query of a generated link: name=value pairs, '+' and %XX decoded.
std::multimap<std::string, std::string> ParseQuery(const std::string& query)
{
    // Plus signs are replaced before percent decoding, so that an encoded plus survives: "a%2Bb+c"
    // becomes "a+b c". The other order would turn both into spaces.
    auto decode = [](std::string text) {
        std::replace(text.begin(), text.end(), '+', ' ');
        return PercentDecode(text);
    };
    std::multimap<std::string, std::string> result;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        // Empty pairs are skipped and a name without '=' gets an empty value: "a=1&&b" gives a
        // with "1" and b with "". Splitting at the first '=' leaves later ones in the value.
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos)
                result.emplace(decode(pair), std::string());
            else
                result.emplace(decode(pair.substr(0, equals)), decode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return result;
}

// A missing name and an empty value both come back as an empty string.
std::string QueryValue(const std::multimap<std::string, std::string>& query, const std::string& name)
{
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// Reads a header parameter value that may be quoted; backslash escapes one character.
std::string ReadParameterValue(const std::string& text, std::size_t& pos)
{
    // Advances pos past the value: behind the closing quote, or onto the ';' that ends an unquoted
    // value. Text whose quote is not closed is read to its end.
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            // The backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the value.
            if (text[pos] == '\\' && pos + 1 < text.size())
                ++pos;
            value += text[pos++];
        }
        if (pos < text.size())
            ++pos;
    } else {
        while (pos < text.size() && text[pos] != ';')
            value += text[pos++];
        // Blanks before the next ';' belong to the header layout, not to an unquoted value; inside
        // quotes they are kept.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
    }
    return value;
}

// Parameters of a header value such as: form-data; name="file"; filename="a.vault"
std::vector<std::pair<std::string, std::string>> HeaderParameters(const std::string& value)
{
    std::vector<std::pair<std::string, std::string>> result;
    // The part before the first ';' is the main value and is skipped. A header without ';' has no
    // parameters.
    std::size_t pos = value.find(';');
    while (pos != std::string::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const std::size_t equals = value.find('=', pos);
        if (equals == std::string::npos)
            break;
        // Names are compared without regard to case and so are lowered here; values such as
        // boundaries and file names keep theirs.
        std::string name = LowerAscii(value.substr(pos, equals - pos));
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        pos = equals + 1;
        std::string parameter = ReadParameterValue(value, pos);
        result.emplace_back(std::move(name), std::move(parameter));
        // The search goes on behind the value just read, so a ';' inside quotes does not start a
        // new parameter.
        pos = value.find(';', pos);
    }
    return result;
}

} // namespace

const char* EndpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Auth: return "auth";
    case Endpoint::AuthTest: return "auth/test";
    case Endpoint::PraxisInfo: return "praxisinfo";
    case Endpoint::UploadStatus: return "praxisinfo/getuploadstatus";
    case Endpoint::UserComMail: return "usercommail";
    case Endpoint::SetUserComMail: return "setusercommail";
    case Endpoint::ClientUpdateVersion: return "getclientupdateversion";
    case Endpoint::GenerateLink: return "generate-link";
    case Endpoint::UserDetail: return "userdetail";
    case Endpoint::SaveImageInfo: return "save-image-info";
    case Endpoint::SaveMangelInfo: return "save-mangel-info";
    case Endpoint::GenerateDeviceLink: return "generate-device-link";
    case Endpoint::Download: return "files";
    case Endpoint::UploadVault: return "upload-vault";
    case Endpoint::UploadBericht: return "upload-bericht";
    case Endpoint::SendMail: return "send-mail-with-attachments";
    case Endpoint::PasswordReset: return "password_reset";
    case Endpoint::Unknown: break;
    }
    return "unknown";
}

// Expects the path without its query and still percent-encoded. The method plays no part: the
// built-in replies check it themselves, so a request with the wrong method is still recorded under
// its endpoint.
Endpoint ClassifyPath(const std::string& /*method*/, const std::string& rawPath)
{
    if (rawPath == "/password_reset" || rawPath == "/password_reset/")
        return Endpoint::PasswordReset;
    if (!StartsWith(rawPath, "/api/"))
        return Endpoint::Unknown;
    // Cuts off "/api" but keeps the slash, so "/api/auth" is compared as "/auth". Fixed paths must
    // match exactly, including the closing slash where one is listed.
    const std::string rest = rawPath.substr(4);
    // One non-empty path segment after the prefix, no trailing slash.
    auto segmentAfter = [&rest](const std::string& prefix) {
        if (!StartsWith(rest, prefix) || rest.size() == prefix.size())
            return false;
        return rest.find('/', prefix.size()) == std::string::npos;
    };
    if (rest == "/auth")
        return Endpoint::Auth;
    if (rest == "/auth/test")
        return Endpoint::AuthTest;
    // The slash rule keeps this path apart from the next one: for "/praxisinfo/getuploadstatus/7"
    // the shorter prefix leaves "getuploadstatus/7", which contains a slash and is refused.
    if (segmentAfter("/praxisinfo/getuploadstatus/"))
        return Endpoint::UploadStatus;
    if (segmentAfter("/praxisinfo/"))
        return Endpoint::PraxisInfo;
    if (segmentAfter("/usercommail/"))
        return Endpoint::UserComMail;
    if (rest == "/setusercommail/")
        return Endpoint::SetUserComMail;
    if (rest == "/getclientupdateversion/")
        return Endpoint::ClientUpdateVersion;
    if (segmentAfter("/generate-link/"))
        return Endpoint::GenerateLink;
    if (segmentAfter("/userdetail/"))
        return Endpoint::UserDetail;
    if (rest == "/save-image-info/")
        return Endpoint::SaveImageInfo;
    if (rest == "/save-mangel-info/")
        return Endpoint::SaveMangelInfo;
    if (rest == "/generate-device-link/")
        return Endpoint::GenerateDeviceLink;
    if (segmentAfter("/files/"))
        return Endpoint::Download;
    if (rest == "/upload-vault/")
        return Endpoint::UploadVault;
    if (rest == "/upload-bericht/")
        return Endpoint::UploadBericht;
    if (rest == "/send-mail-with-attachments/")
        return Endpoint::SendMail;
    return Endpoint::Unknown;
}

// Decodes in a single pass: "%2541" gives "%41" and is not decoded again. Incomplete or invalid
// escapes such as "100%" or "%zz" stay as they are, and '+' is left to the query parser.
std::string PercentDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex(text[i + 1]);
            const int low = hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// Returns true when the closing delimiter is reached. On false, parts completed before the fault
// remain in the vector, so a caller can still look at them.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<RecordedPart>* parts)
{
    std::string boundary;
    for (const auto& [name, value] : HeaderParameters(contentType))
        if (name == "boundary")
            boundary = value;
    if (boundary.empty())
        return false;
    const std::string delimiter = "--" + boundary;
    // Text before the first delimiter is skipped as a preamble.
    std::size_t pos = body.find(delimiter);
    if (pos == std::string::npos)
        return false;
    pos += delimiter.size();
    while (true) {
        // Behind a delimiter there are two valid continuations: "--" ends the body, a line break
        // starts another part.
        if (body.compare(pos, 2, "--") == 0)
            return true; // closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0)
            return false;
        pos += 2;
        const std::size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string::npos)
            return false;
        RecordedPart part;
        std::size_t line = pos;
        while (line < headerEnd) {
            std::size_t lineEnd = body.find("\r\n", line);
            // The last header line has no line break of its own before the blank line, so it is
            // limited to headerEnd.
            if (lineEnd == std::string::npos || lineEnd > headerEnd)
                lineEnd = headerEnd;
            const std::string header = body.substr(line, lineEnd - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string name = header.substr(0, colon);
                std::string value = header.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(value.begin());
                if (EqualsIgnoreCase(name, "Content-Disposition")) {
                    for (const auto& [key, parameter] : HeaderParameters(value)) {
                        if (key == "name")
                            part.name = parameter;
                        else if (key == "filename") {
                            part.fileName = parameter;
                            // Kept as a flag of its own because an empty file name still marks the
                            // part as a file, unlike a missing one.
                            part.hasFileName = true;
                        }
                    }
                } else if (EqualsIgnoreCase(name, "Content-Type")) {
                    part.contentType = value;
                }
                part.headers.emplace_back(std::move(name), std::move(value));
            }
            line = lineEnd + 2;
        }
        const std::size_t dataStart = headerEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the data, so file
        // bytes come out unchanged and an empty part gives zero bytes. The same boundary text
        // without a line break before it is treated as data.
        const std::size_t dataEnd = body.find("\r\n" + delimiter, dataStart);
        if (dataEnd == std::string::npos)
            return false;
        part.bytes = body.substr(dataStart, dataEnd - dataStart);
        parts->push_back(std::move(part));
        // Steps over the line break and the delimiter, to the place where the top of the loop
        // expects "--" or a new line.
        pos = dataEnd + 2 + delimiter.size();
    }
}

// Returns the first match, ignoring case. An absent header and an empty one look alike here;
// HasHeader() tells them apart.
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name))
            return value;
    return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

// The pointer leads into this request's own vector, so it is valid while the request lives and its
// parts are unchanged. The name must match in case.
const RecordedPart* RecordedRequest::Part(const std::string& name) const
{
    for (const RecordedPart& part : parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

ScriptedReply ScriptedReply::Json(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The data behind the built-in replies, read and changed with the server's mutex_ held.
struct TestServer::State {
    std::vector<DemoUser> users;
    // Maps a token to a user id. Login and AddToken() fill it, and RevokeTokens() empties it.
    std::map<std::string, int> tokens;
    std::map<std::string, std::string> indexByGuid;
    std::map<std::string, DemoUploadStatus> uploadStatus;
    // File name to content, for downloads. Archive entries below hold a name from this map rather
    // than the bytes.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> deviceArchives; // "<device guid>#<mangel id>" -> file name
    int clientVersion = 18;
    // The id the next saved image info receives; the first one is 1000.
    int nextImageInfoId = 1000;
    int nextFile = 1;

    // Null when no user has the id. The pointer leads into the vector and can dangle once a user
    // is added, so it is used while the lock is held.
    const DemoUser* UserById(int id) const
    {
        for (const DemoUser& user : users)
            if (user.userId == id)
                return &user;
        return nullptr;
    }
    DemoUser* UserById(int id)
    {
        for (DemoUser& user : users)
            if (user.userId == id)
                return &user;
        return nullptr;
    }
};

TestServer::TestServer() : TestServer(Options{}) {}

// Opens no socket and makes no certificates; that happens in Start().
TestServer::TestServer(Options options) : options_(options), state_(std::make_unique<State>()) {}

TestServer::~TestServer()
{
    // The listening and watchdog threads use this object, so they have to be joined before its
    // members go.
    Stop();
}

// Prepares TLS if wanted, registers the handlers, binds, and then starts the threads. While a
// server object exists, a further call changes nothing and reports success.
bool TestServer::Start(std::string* error)
{
    if (server_)
        return true;
    if (options_.https) {
        certificates_ = TestCertificates::Create(error);
        if (!certificates_)
            return false;
        // Both certificates come from the same authority, so with the wrong-host one a client that
        // trusts the authority has just the host name to object to.
        const CertificateAndKey& pair =
            options_.wrongHostCertificate ? certificates_->WrongHostServer() : certificates_->Server();
        auto ssl = std::make_unique<httplib::SSLServer>(pair.certificate, pair.key);
        if (!ssl->is_valid()) {
            if (error)
                *error = "TLS server could not be set up";
            return false;
        }
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Seconds: an idle connection is given up after 1, a stalled read or write after 10.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(10);
    server_->set_write_timeout(10);
    // The two handlers differ in who reads the body. For POST, PUT and PATCH, Handle() receives
    // the reader, so that it can slow the upload down and keep the raw bytes.
    auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response, nullptr);
    };
    auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { Handle(request, response, &reader); };
    // The pattern matches all paths, so unknown ones also reach Handle(), are recorded and get its
    // 404.
    server_->Get(".*", plain);
    server_->Delete(".*", plain);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);

    // Loopback only: the server must never be reachable from another machine.
    if (options_.port > 0)
        port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    else
        port_ = server_->bind_to_any_port("127.0.0.1");
    // Both ways of binding end in a port of 0 or less on failure. Dropping the server object lets
    // Start() be tried again.
    if (port_ <= 0) {
        if (error)
            *error = "could not bind to 127.0.0.1";
        server_.reset();
        return false;
    }
    // Cleared before the thread starts, because handlers read the flag and would abandon bodies
    // and delays.
    stopping_ = false;
    // The port is already bound, so clients get a known port number, while this call blocks its
    // thread until the server is stopped.
    listenThread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 500 * 2 ms = 1 second for the listener to come up; the return value tells
    // whether it did.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (options_.lifetimeSeconds > 0) {
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            // New records signal the same condition variable; the predicate sends the watchdog
            // back to sleep for the rest of its time. It acts on a timeout and ends quietly when
            // Stop() has set the flag.
            if (!changed_.wait_for(lock, std::chrono::seconds(options_.lifetimeSeconds),
                                   [this] { return stopping_.load(); })) {
                std::fprintf(stderr, "test server: lifetime of %d s over, stopping\n", options_.lifetimeSeconds);
                stopping_ = true;
                // Released before stopping, since handlers that are still finishing may need the
                // mutex.
                lock.unlock();
                server_->stop();
            }
        });
    }
    return server_->is_running();
}

// Can be called repeatedly: threads already joined are passed over. Handlers in a delay notice the
// flag and give up early, so joining does not wait for long scripted pauses.
void TestServer::Stop()
{
    {
        // The flag is set under the mutex so that the watchdog cannot miss the signal between
        // testing its predicate and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_)
        server_->stop();
    // A thread cannot join itself, hence the comparison of ids before each join.
    if (listenThread_.joinable() && listenThread_.get_id() != std::this_thread::get_id())
        listenThread_.join();
    if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id())
        watchdog_.join();
}

bool TestServer::IsRunning() const
{
    return server_ && server_->is_running() && !stopping_;
}

// Polls every 50 ms until the listener ends, whether through Stop() or the watchdog. Returns at
// once if the server was not started.
void TestServer::Wait()
{
    while (server_ && server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Uses the port actually bound, so with an automatically chosen port it is meaningful after
// Start() has succeeded.
std::string TestServer::Origin() const
{
    return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestServer::BaseUrl() const
{
    return Origin() + "/api";
}

// Empty for plain HTTP and before Start(). A client must be given this certificate as a trusted
// authority to accept the server.
std::string TestServer::CaCertificatePem() const
{
    return certificates_ ? certificates_->AuthorityPem() : std::string();
}

// Replies for one endpoint queue up and are used in order, one per request, ahead of any standing
// reply.
void TestServer::ScriptOnce(Endpoint endpoint, ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    once_[endpoint].push_back(std::move(reply));
}

// A standing reply answers all requests to the endpoint once the queue is empty, until it is
// replaced or the scripts are cleared.
void TestServer::Script(Endpoint endpoint, ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    standing_[endpoint] = std::move(reply);
}

void TestServer::ClearScripts()
{
    std::lock_guard lock(mutex_);
    once_.clear();
    standing_.clear();
}

// Returns a copy made under the lock, so the caller can go through it while handlers add further
// records.
std::vector<RecordedRequest> TestServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> TestServer::Requests(Endpoint endpoint) const
{
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> result;
    for (const RecordedRequest& request : requests_)
        if (request.endpoint == endpoint)
            result.push_back(request);
    return result;
}

std::optional<RecordedRequest> TestServer::LastRequest(Endpoint endpoint) const
{
    std::lock_guard lock(mutex_);
    // Searches from the back, as records are kept in the order in which they were added.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->endpoint == endpoint)
            return *it;
    return std::nullopt;
}

std::size_t TestServer::RequestCount(Endpoint endpoint) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [endpoint](const auto& r) { return r.endpoint == endpoint; }));
}

void TestServer::ClearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Counts all records since the last ClearRequests(), not just those arriving during the call, so
// it can return true at once. False means that the time ran out.
bool TestServer::WaitForRequests(Endpoint endpoint, std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                      [endpoint](const auto& r) { return r.endpoint == endpoint; }))
            >= count;
    });
}

void TestServer::AddUser(const DemoUser& user)
{
    std::lock_guard lock(mutex_);
    state_->users.push_back(user);
}

void TestServer::AddToken(const std::string& token, int userId)
{
    std::lock_guard lock(mutex_);
    state_->tokens[token] = userId;
}

// Requests that need a token get a 401 from the built-in replies until a new login or AddToken().
void TestServer::RevokeTokens()
{
    std::lock_guard lock(mutex_);
    state_->tokens.clear();
}

void TestServer::SetPracticeIndex(const std::string& userGuid, std::string indexJson)
{
    std::lock_guard lock(mutex_);
    state_->indexByGuid[userGuid] = std::move(indexJson);
}

void TestServer::SetUploadStatus(const std::string& zyklusgeraetid, DemoUploadStatus status)
{
    std::lock_guard lock(mutex_);
    state_->uploadStatus[zyklusgeraetid] = std::move(status);
}

// Replaces a file of the same name. The returned path lacks the "/api" prefix and is meant to be
// appended to BaseUrl().
std::string TestServer::AddFile(const std::string& name, std::string bytes)
{
    std::lock_guard lock(mutex_);
    state_->files[name] = std::move(bytes);
    return "/files/" + name;
}

void TestServer::SetDeviceArchive(const std::string& deviceGuid, int mangelId, std::string bytes)
{
    std::lock_guard lock(mutex_);
    const std::string name = RandomHex(12) + ".vault";
    state_->files[name] = std::move(bytes);
    // The key "<guid>#<id>" must be formed exactly as in the upload and link replies, or the
    // archive is not found there. Setting an archive again points the key to a new file name.
    state_->deviceArchives[deviceGuid + "#" + std::to_string(mangelId)] = name;
}

void TestServer::SetClientVersion(int version)
{
    std::lock_guard lock(mutex_);
    state_->clientVersion = version;
}

// Goes from key to file name to bytes and returns a copy; a gap at either step gives nothing.
// Archives uploaded by a client are found in the same way.
std::optional<std::string> TestServer::StoredDeviceArchive(const std::string& deviceGuid, int mangelId) const
{
    std::lock_guard lock(mutex_);
    const auto it = state_->deviceArchives.find(deviceGuid + "#" + std::to_string(mangelId));
    if (it == state_->deviceArchives.end())
        return std::nullopt;
    const auto file = state_->files.find(it->second);
    if (file == state_->files.end())
        return std::nullopt;
    return file->second;
}

// Sleeps in steps of at most 5 ms, so a long delay still ends soon after the stop flag is set.
// False means that the server is stopping and the caller should give up. With 0 it just reports
// the flag.
bool TestServer::SleepUnlessStopping(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
    return !stopping_;
}

void TestServer::Record(RecordedRequest request)
{
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex right away.
    changed_.notify_all();
}

// Takes the oldest one-time reply, else copies the standing one. If neither exists, scripted
// becomes false and the default reply returned here stands in until the built-in one replaces it.
ScriptedReply TestServer::NextReply(Endpoint endpoint, bool* scripted)
{
    std::lock_guard lock(mutex_);
    *scripted = true;
    auto once = once_.find(endpoint);
    if (once != once_.end() && !once->second.empty()) {
        // Moved out before pop_front(), which destroys the queue's element.
        ScriptedReply reply = std::move(once->second.front());
        once->second.pop_front();
        return reply;
    }
    auto standing = standing_.find(endpoint);
    if (standing != standing_.end())
        return standing->second;
    *scripted = false;
    return {};
}

// Carries a request from the library to the answer. The order of the steps matters: script, body,
// built-in reply, record, delay, answer.
void TestServer::Handle(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader)
{
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    const std::size_t question = record.target.find('?');
    // Without a '?' the position is npos and substr() returns the whole target. Path and query are
    // kept undecoded, as they were sent.
    record.path = record.target.substr(0, question);
    if (question != std::string::npos)
        record.query = record.target.substr(question + 1);
    for (const auto& [name, value] : request.headers)
        record.headers.emplace_back(name, value);
    record.endpoint = ClassifyPath(record.method, record.path);

    bool scripted = false;
    // Fetched before the body because the reply also sets how slowly the body is read. A one-time
    // reply is therefore used up even when the upload breaks off later.
    ScriptedReply reply = NextReply(record.endpoint, &scripted);

    const std::string contentType = request.get_header_value("Content-Type");
    const bool multipart = LowerAscii(contentType).find("multipart/form-data") != std::string::npos;
    if (reader) {
        // The raw bytes are wanted also for multipart bodies: hide the content type
        // from the library while reading so that it hands them over unparsed.
        auto& mutableRequest = const_cast<httplib::Request&>(request);
        if (multipart) {
            for (auto& [name, value] : mutableRequest.headers)
                if (EqualsIgnoreCase(name, "Content-Type"))
                    value = "application/octet-stream";
        }
        const int pause = reply.readDelayMsPerBlock;
        // Returning false makes the library abort the read, which happens when the server stops;
        // the body then counts as incomplete. The pause applies to each block handed over, so a
        // larger upload takes longer.
        record.bodyComplete = (*reader)([&](const char* data, std::size_t length) {
            record.body.append(data, length);
            return pause > 0 ? SleepUnlessStopping(pause) : !stopping_.load();
        });
        // Puts the real content type back, so that the disguise lasts no longer than the reading.
        if (multipart) {
            for (auto& [name, value] : mutableRequest.headers)
                if (EqualsIgnoreCase(name, "Content-Type"))
                    value = contentType;
        }
    } else {
        record.body = request.body;
    }
    // The result is ignored on purpose of the record: the raw body is kept, and a malformed
    // multipart body shows up as missing parts, which the upload replies answer with 400.
    if (multipart && record.bodyComplete)
        ParseMultipart(contentType, record.body, &record.parts);

    // A broken-off upload is recorded and answered with 400 without asking the model, so half a
    // file does not change its state.
    if (!record.bodyComplete) {
        Record(std::move(record));
        response.status = 400;
        return;
    }
    if (!scripted) {
        std::lock_guard lock(mutex_);
        reply = BuiltInReply(record);
    }
    // The longer of the two delays applies, not their sum: 200 ms in the reply and 500 ms for the
    // server give 500.
    reply.delayMs = std::max(reply.delayMs, replyDelayMs_.load());
    // Recorded after the model was updated and before the delay: whoever waits for the request
    // sees its effects, and can act while the client is still waiting for the answer.
    Record(std::move(record));
    if (reply.delayMs > 0 && !SleepUnlessStopping(reply.delayMs))
        return;
    ApplyReply(reply, response);
}

// Sends an ordinary reply in one go. If any pacing, filling or cutting is asked for, the body is
// produced piece by piece instead.
void TestServer::ApplyReply(const ScriptedReply& reply, httplib::Response& response)
{
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    const bool paced = reply.chunkBytes > 0 || reply.chunkDelayMs > 0 || reply.withoutContentLength
        || reply.cutAfterBytes.has_value() || reply.fillBytes > 0;
    if (!paced) {
        response.set_content(reply.body, reply.contentType);
        return;
    }
    // The library calls the provider after this function has returned and the reply is gone.
    // Shared pointers keep both texts alive and let copies of the lambda use the same ones.
    auto head = std::make_shared<std::string>(reply.body);
    auto tail = std::make_shared<std::string>(reply.bodyEnd);
    const std::size_t fill = reply.fillBytes;
    const char fillByte = reply.fillByte;
    // The body is head, then fill bytes, then tail. The fill is generated on demand, so a very
    // large body takes up little memory.
    const std::size_t total = head->size() + fill + tail->size();
    const std::size_t chunk = reply.chunkBytes > 0 ? reply.chunkBytes : 16384;
    const int delay = reply.chunkDelayMs;
    // Without a cut the limit equals the full length, so the test in the provider does not end the
    // body early.
    const std::size_t cut = reply.cutAfterBytes.value_or(total);
    auto piece = [this, head, tail, fill, fillByte, total, chunk, delay, cut](std::size_t offset,
                                                                              httplib::DataSink& sink) {
        if (offset >= cut)
            return false; // drop the connection mid-body
        if (delay > 0 && !SleepUnlessStopping(delay))
            return false;
        // A piece ends at the chunk size, the end of the body or the cut, whichever comes first,
        // so a cut falls on the exact byte.
        const std::size_t length = std::min({chunk, total - offset, cut - offset});
        std::string out;
        out.reserve(length);
        // One piece can span all three sections. With head 10, fill 20, tail 5 and chunks of 16,
        // the first piece is 10 head and 6 fill bytes, the second 14 fill and 2 tail, the third
        // the last 3 of the tail.
        for (std::size_t at = offset; at < offset + length;) {
            if (at < head->size()) {
                const std::size_t n = std::min(offset + length, head->size()) - at;
                out.append(*head, at, n);
                at += n;
            } else if (at < head->size() + fill) {
                const std::size_t n = std::min(offset + length, head->size() + fill) - at;
                out.append(n, fillByte);
                at += n;
            } else {
                const std::size_t from = at - head->size() - fill;
                const std::size_t n = offset + length - at;
                out.append(*tail, from, n);
                at += n;
            }
        }
        return sink.write(out.data(), out.size());
    };
    // Without a length the client learns the end from the closing chunk, which done() sends. A cut
    // returns false before that, so the body is visibly unfinished.
    if (reply.withoutContentLength) {
        response.set_chunked_content_provider(reply.contentType,
                                              [total, piece](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset >= total) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  return piece(offset, sink);
                                              });
    } else {
        // The full length is announced even when a cut is set, so the client can tell that bytes
        // are missing. The requested length is ignored, as a provider may deliver less per call.
        response.set_content_provider(total, reply.contentType,
                                      [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          return piece(offset, sink);
                                      });
    }
}

// Runs with mutex_ held.
ScriptedReply TestServer::BuiltInReply(const RecordedRequest& request)
{
    // Since the lock is already held, the cases work on the state directly instead of calling the
    // public methods, which take the lock themselves.
    State& state = *state_;
    auto json = [](int status, std::string body) { return ScriptedReply::Json(status, std::move(body)); };
    auto methodIs = [&request](const char* method) { return request.method == method; };
    auto lastSegment = [&request] {
        return PercentDecode(request.path.substr(request.path.rfind('/') + 1));
    };

    // Stays null without a known bearer token. "Bearer " has 7 characters, and the rest of the
    // header is the token.
    const DemoUser* user = nullptr;
    {
        const std::string authorization = request.Header("Authorization");
        if (StartsWith(authorization, "Bearer ")) {
            const auto token = state.tokens.find(authorization.substr(7));
            if (token != state.tokens.end())
                user = state.UserById(token->second);
        }
    }
    // The cases below use user without testing it and rely on this check. An endpoint added to the
    // exceptions must not touch user.
    const bool needsToken = request.endpoint != Endpoint::Auth && request.endpoint != Endpoint::Download
        && request.endpoint != Endpoint::PasswordReset && request.endpoint != Endpoint::Unknown;
    if (needsToken && !user)
        return json(401, ErrorBody("Ungültiges oder abgelaufenes Token."));

    switch (request.endpoint) {
    case Endpoint::Auth: {
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        if (!IsJsonObjectText(request.body))
            return json(400, ErrorBody("Ungültige Anfrage."));
        // A missing member becomes an empty string and then simply fails to match, with the same
        // answer as a wrong password.
        const std::string name = JsonMemberText(request.body, "username").value_or("");
        const std::string password = JsonMemberText(request.body, "password").value_or("");
        for (const DemoUser& candidate : state.users) {
            if (candidate.username == name && candidate.password == password) {
                const std::string token = RandomHex(20);
                // Several logins of one user give several tokens, which are valid side by side.
                state.tokens[token] = candidate.userId;
                return json(200, "{\"token\":" + JsonQuote(token) + ",\"expiry\":" + JsonQuote(CompactNow(1))
                                     + ",\"user_id\":" + std::to_string(candidate.userId)
                                     + ",\"brq_user_guid\":" + JsonQuote(candidate.guid) + "}");
            }
        }
        return json(400, ErrorBody("Benutzername oder Passwort ist falsch."));
    }
    case Endpoint::AuthTest:
        return json(200, "{\"valid\":true}");
    case Endpoint::PraxisInfo: {
        const auto index = state.indexByGuid.find(lastSegment());
        // Both conditions give the same 404: the id must be the caller's own, and an index must
        // have been set for it.
        if (lastSegment() != user->guid || index == state.indexByGuid.end())
            return json(404, ErrorBody("Praxis nicht gefunden."));
        // The stored index goes out exactly as it was set, without being parsed.
        return json(200, index->second);
    }
    case Endpoint::UploadStatus: {
        const auto status = state.uploadStatus.find(lastSegment());
        if (status == state.uploadStatus.end())
            return json(404, ErrorBody("Kein Upload für dieses Gerät."));
        return json(200, "{\"status\":" + std::to_string(status->second.status)
                             + ",\"registerdate\":" + JsonQuote(status->second.registerdate) + "}");
    }
    case Endpoint::UserComMail: {
        if (lastSegment() != user->guid)
            return json(404, ErrorBody("Benutzer nicht gefunden."));
        return json(200, "{\"email\":" + JsonQuote(user->email) + ",\"validated\":" + std::to_string(user->validated)
                             + ",\"validateurl\":" + JsonQuote(Origin() + "/validate/" + user->guid) + "}");
    }
    case Endpoint::SetUserComMail: {
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        const std::string email = JsonMemberText(request.body, "email").value_or("");
        if (email.empty() || email.find('@') == std::string::npos)
            return json(400, ErrorBody("Ungültige E-Mail-Adresse."));
        // Looks the user up again for write access; the pointer found through the token is const.
        // The result exists, since the same id was found above under the same lock.
        DemoUser* mutableUser = state.UserById(user->userId);
        mutableUser->email = email;
        mutableUser->validated = 1; // the demo confirms at once; there is no mail to click
        return json(200, "{\"message\":\"Bestätigungslink versendet.\"}");
    }
    case Endpoint::ClientUpdateVersion:
        return json(200, "{\"version\":" + std::to_string(state.clientVersion) + "}");
    case Endpoint::GenerateLink: {
        // The update must have been added with AddFile() under this exact name: the last segment
        // "19" asks for clientupdate-19.zip.
        const std::string name = "clientupdate-" + lastSegment() + ".zip";
        if (state.files.count(name) == 0)
            return json(404, ErrorBody("Keine Aktualisierung vorhanden."));
        return json(200, "{\"download_url\":" + JsonQuote("/files/" + name) + "}");
    }
    case Endpoint::UserDetail: {
        // Compared as text, so an id with leading zeros does not match.
        if (lastSegment() != std::to_string(user->userId))
            return json(404, ErrorBody("Benutzer nicht gefunden."));
        return json(200, "{\"id\":" + std::to_string(user->userId) + ",\"username\":" + JsonQuote(user->username)
                             + ",\"email\":" + JsonQuote(user->email) + ",\"first_name\":" + JsonQuote(user->firstName)
                             + ",\"last_name\":" + JsonQuote(user->lastName)
                             + ",\"is_staff\":false,\"is_active\":true,\"is_superuser\":false"
                               ",\"date_joined\":\"2024-03-01T09:15:00Z\",\"last_login\":\"2026-12-01T08:00:00Z\""
                               ",\"groups\":[{\"id\":3,\"name\":\"Praxis\"}]}");
    }
    case Endpoint::SaveImageInfo:
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        if (!IsJsonObjectText(request.body))
            return json(400, ErrorBody("Ungültige Bildinformation."));
        // The number is taken after the checks, so refused requests leave no gaps in the ids.
        return json(201, "{\"image_info_id\":" + std::to_string(state.nextImageInfoId++) + "}");
    case Endpoint::SaveMangelInfo: {
        if (!methodIs("PATCH"))
            return json(405, ErrorBody("Method not allowed"));
        // Numbers are read as text, so 5 and "5" are both accepted. Missing, zero and negative ids
        // are refused, and the test for empty comes before the look at the first character.
        const std::string id = JsonMemberText(request.body, "id").value_or("");
        if (!IsJsonObjectText(request.body) || id.empty() || id == "0" || id[0] == '-')
            return json(400, ErrorBody("Ungültige Mangel-Information."));
        return json(200, "{\"message\":\"Mangel aktualisiert.\"}");
    }
    case Endpoint::GenerateDeviceLink: {
        const auto query = ParseQuery(request.query);
        // Missing parameters become empty strings, so the key matches no regular archive and the
        // reply is 404.
        const std::string key = QueryValue(query, "device_guid") + "#" + QueryValue(query, "mangel_id");
        const auto archive = state.deviceArchives.find(key);
        if (archive == state.deviceArchives.end())
            return json(404, ErrorBody("Kein Archiv für dieses Gerät vorhanden."));
        return json(200, "{\"download_url\":" + JsonQuote("/files/" + archive->second) + "}");
    }
    case Endpoint::Download: {
        // The name is percent-decoded before the lookup, so links with encoded characters find
        // their file.
        const auto file = state.files.find(lastSegment());
        if (file == state.files.end())
            return json(404, ErrorBody("Datei nicht gefunden."));
        ScriptedReply reply;
        reply.status = 200;
        reply.body = file->second;
        reply.contentType = "application/octet-stream";
        return reply;
    }
    case Endpoint::UploadVault: {
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        const RecordedPart* file = request.Part("file");
        const RecordedPart* device = request.Part("device_guid");
        const RecordedPart* zyklusDevice = request.Part("zyklus_device_guid");
        const RecordedPart* mangel = request.Part("mangel_id");
        // The device guid must have content because it forms the archive key; the other two fields
        // have to be present but may be empty.
        if (!file || !file->hasFileName || !device || device->bytes.empty() || !zyklusDevice || !mangel)
            return json(400, ErrorBody("Unvollständiger Upload."));
        const std::string name = RandomHex(12) + ".vault";
        state.files[name] = file->bytes;
        // Links the new file to the device, using the bytes of both fields as sent: a field "3"
        // gives the same key as SetDeviceArchive() with 3. After that the device link and upload
        // status requests reflect this upload.
        state.deviceArchives[device->bytes + "#" + mangel->bytes] = name;
        state.uploadStatus[zyklusDevice->bytes] = DemoUploadStatus{1, CompactNow()};
        return json(201, "{\"message\":\"Upload erfolgreich.\"}");
    }
    case Endpoint::UploadBericht: {
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        // The report is checked but not stored in the model; its content can be read from the
        // recorded request.
        const RecordedPart* file = request.Part("file");
        if (!file || !file->hasFileName)
            return json(400, ErrorBody("Kein Bericht erhalten."));
        return json(201, "{\"message\":\"Bericht gespeichert und versendet.\"}");
    }
    case Endpoint::SendMail: {
        if (!methodIs("POST"))
            return json(405, ErrorBody("Method not allowed"));
        const RecordedPart* data = request.Part("email_data");
        if (!data || !IsJsonObjectText(data->bytes))
            return json(400, ErrorBody("Ungültige E-Mail-Daten."));
        return json(201, "{\"message\":\"E-Mail versendet.\"}");
    }
    case Endpoint::PasswordReset: {
        ScriptedReply reply;
        reply.status = 200;
        reply.contentType = "text/html; charset=utf-8";
        // The literals are split after \xBC because a hex escape takes in all hex digits that
        // follow, and the next letter, c, is one.
        reply.body = "<!DOCTYPE html><html><body><h1>Passwort zur\xC3\xBC"
                     "cksetzen</h1><p>Testserver: hier gibt es nichts zur\xC3\xBC"
                     "ckzusetzen.</p></body></html>";
        return reply;
    }
    case Endpoint::Unknown:
        break;
    }
    // Reached for paths that the classification does not know, after the switch has let them
    // through.
    return json(404, ErrorBody("Not found"));
}

// The methods called here lock for themselves, so this one must not hold the mutex. The index is
// stored under the user's own guid, since the practice request compares the two.
void TestServer::LoadDemoPractice(const std::string& indexJson)
{
    DemoUser user;
    user.username = "demo";
    user.password = "demo";
    user.userId = 4711;
    user.guid = "9d3c6a52-7f1e-4b8a-a0d4-2c51e8f07b19";
    user.email = "praxis@zahnarzt-demo.example";
    user.validated = 1;
    user.firstName = "Dora";
    user.lastName = "Demo";
    AddUser(user);
    SetPracticeIndex(user.guid, indexJson);
}

} // namespace tervan::testserver
