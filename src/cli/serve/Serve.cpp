// Serve.cpp: the web service on Boost.Beast: one I/O thread serves every connection (reading,
// writing, cached answers, 304s), a pool of render workers behind a bounded queue renders. See
// Serve.h; the reasons for the library are in the README.
#include "cli/serve/Serve.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "app/Composition.h"
#include "cli/Commands.h"
#include "cli/serve/ServeCache.h"
#include "cli/serve/ServeInputs.h"
#include "platform/FontConfig.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Goes into the Retry-After header of a refused render, of a refused connection and of a 503 sent
// while the server stops.
constexpr int kRetryAfterSeconds = 1;
constexpr const char* kServerName = "solvina/" SOLVINA_VERSION;
// 31536000 is 365 days in seconds. HandleRender picks this for a GET whose request is marked
// Versioned.
constexpr const char* kVersionedCache = "public, max-age=31536000, immutable";
// Five minutes fresh, then up to a day (86400 s) in which a cache may still use the old copy while
// it asks again.
constexpr const char* kPlainCache = "public, max-age=300, stale-while-revalidate=86400";
constexpr const char* kSiteCache = "public, max-age=300";
// Beyond the header limit, room for one read of the body.
constexpr std::size_t kReadBufferSlack = 8192;

// ---- metrics ------------------------------------------------------------------------------

constexpr std::array<unsigned, 11> kStatuses{200, 304, 400, 404, 405, 413, 414, 431, 500, 503, 0};
// Upper bounds in seconds, in ascending order. They are also the "le" labels in MetricsText, and
// Metrics sizes its array from them, so a new bound needs no other change.
constexpr std::array<double, 12> kLatencyBuckets{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02,
                                                 0.05,   0.1,   0.25,  0.5,   1.0,  2.5};

// Atomic because render workers raise CacheMisses while the I/O thread raises the other figures
// and reads them for /metrics.
struct Metrics {
    std::array<std::atomic<uint64_t>, kStatuses.size()> ByStatus{};  // the last: any other
    std::array<std::atomic<uint64_t>, kLatencyBuckets.size()> Buckets{};
    std::atomic<uint64_t> LatencyCount{0};
    std::atomic<uint64_t> LatencyMicros{0};
    std::atomic<uint64_t> CacheHits{0};
    std::atomic<uint64_t> CacheMisses{0};
    std::atomic<uint64_t> NotModified{0};
    std::atomic<uint64_t> RejectedQueue{0};
    std::atomic<uint64_t> RejectedConnections{0};
    std::atomic<uint64_t> Connections{0};

    // The search stops at the last slot without comparing it, so an unlisted status lands there:
    // 404 gives 3, 418 gives 10.
    static std::size_t StatusIndex(unsigned Status) {
        std::size_t i = 0;
        while (i + 1 < kStatuses.size() && kStatuses[i] != Status) ++i;
        return i;
    }

    void Count(unsigned Status, std::chrono::steady_clock::duration Took) {
        ++ByStatus[StatusIndex(Status)];
        const double seconds = std::chrono::duration<double>(Took).count();
        // The buckets are cumulative, as the Prometheus histogram format wants, so the loop
        // doesn't stop at the first match. An answer of 3 ms raises the nine buckets from 0.005
        // up; one of 3 s raises none and shows in LatencyCount alone.
        for (std::size_t b = 0; b < kLatencyBuckets.size(); ++b)
            if (seconds <= kLatencyBuckets[b]) ++Buckets[b];
        ++LatencyCount;
        // Kept as whole microseconds so that a plain integer atomic will do; MetricsText divides
        // by 1e6 to get seconds.
        LatencyMicros +=
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Took).count());
    }
};

// ---- the render workers ---------------------------------------------------------------------

// Threads that take jobs from a queue of at most Capacity waiting ones.
class RenderPool {
public:
    // The threads start in the constructor's body, when the lock, the queue and the counters they
    // use are already built.
    RenderPool(std::size_t Threads, std::size_t Capacity) : capacity_(Capacity) {
        for (std::size_t i = 0; i < Threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~RenderPool() { Stop(); }

    // False when every worker is busy and Capacity jobs wait already.
    bool TryPost(std::function<void()> Job) {
        {
            std::lock_guard guard(lock_);
            // A job just posted stays in jobs_ until a woken worker takes it, so each idle worker
            // makes room for one more. With a capacity of 0 and two idle workers, two jobs are
            // accepted and a third is refused. Taking a job lowers jobs_ and idle_ together, which
            // leaves the room for waiting jobs unchanged.
            if (jobs_.size() >= capacity_ + idle_) return false;
            jobs_.push_back(std::move(Job));
        }
        // Notified after the lock is released, so the woken worker doesn't run straight into it.
        wake_.notify_one();
        return true;
    }

    // Jobs that an idle worker is about to take don't count as waiting: 3 queued with 1 idle
    // worker gives 2. The comparison comes first because the unsigned difference would wrap below
    // zero.
    std::size_t Waiting() {
        std::lock_guard guard(lock_);
        return jobs_.size() > idle_ ? jobs_.size() - idle_ : 0;
    }
    std::size_t Capacity() const { return capacity_; }

    // Finishes the jobs taken and queued, then joins.
    void Stop() {
        {
            std::lock_guard guard(lock_);
            // Set under the lock: otherwise a worker that has just tested the condition, but
            // doesn't sleep yet, could miss the wake-up and block the join.
            stopping_ = true;
        }
        wake_.notify_all();
        // The joinable test lets Stop run twice, which is the normal course: Server::Run calls it,
        // then the destructor does.
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    // A job must not let an exception out, as that would end the whole process; the render job
    // turns its errors into answers for this reason.
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                // idle_ changes under the same lock as jobs_, so TryPost and Waiting see the two
                // in step.
                ++idle_;
                wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                // An empty queue after the wait means that the pool is stopping. While jobs are
                // left the worker goes on, so Stop drains the queue first.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so the workers render side by side. The job and what it
            // captured are destroyed at the end of this turn, on the worker's thread.
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t capacity_;
    std::size_t idle_ = 0;  // workers waiting for a job
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// ---- what every answer shares ---------------------------------------------------------------

// The Date header of now, made once a second per thread.
const std::string& HttpDate() {
    // One copy per thread needs no lock. The returned reference stays valid, but a later call on
    // the same thread may change the text, so the caller copies it.
    thread_local std::time_t made = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made || text.empty()) {
        std::tm utc{};
        // The _r form fills our own struct instead of a static one that other threads could
        // overwrite.
        gmtime_r(&now, &utc);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        text = buf;
        made = now;
    }
    return text;
}

using Response = http::response<http::string_body>;

// Used for errors and other short texts; no-store keeps them out of caches. The length is not set
// here: Send works it out, which lets a caller such as /metrics replace the body first.
Response TextAnswer(http::status Status, const std::string& Message) {
    Response res{Status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = Message + "\n";
    return res;
}

// 128-bit FNV-1a, for the ETag: the same inputs give the same tag in every process of one
// build, so instances behind one balancer agree.
__extension__ typedef unsigned __int128 Hash128;

// H is the starting state, so calls can be chained: hashing the stamp and then the key gives the
// same result as hashing the two joined. The product wraps at 2^128, which is what FNV asks for.
Hash128 Fnv128(std::string_view Data, Hash128 H) {
    const Hash128 prime = (static_cast<Hash128>(1) << 88) + 0x13B;
    for (const char c : Data) {
        // Without the cast, a byte above 0x7F would be negative where char is signed, and its sign
        // bits would flip the upper part of the hash.
        H ^= static_cast<unsigned char>(c);
        H *= prime;
    }
    return H;
}

// The standard 128-bit FNV offset basis, joined from two halves because C++ has no 128-bit
// literal.
constexpr Hash128 kFnvOffset = (static_cast<Hash128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;

// Filled from the lowest digit backwards and always 32 characters long: 255 gives thirty zeros and
// then "ff".
std::string Hex128(Hash128 H) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 31; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[static_cast<unsigned>(H & 0xF)];
        H >>= 4;
    }
    return out;
}

// What, besides a request's inputs, decides its file: the program's version, the resolution
// and every face file of the display face (path, size and modification time).
std::string RenderStamp(int Dpi) {
    // Line breaks part the fields, so that neighbouring values can't run together into the same
    // stamp.
    std::string stamp = std::string("solvina ") + SOLVINA_VERSION + "\n" + std::to_string(Dpi) + "\n";
    const auto faces = fontengine::Match(DisplayFaceName, false, false).Faces;
    for (const auto& face : *faces) {
        struct stat st {};
        stamp += face->File;
        // A file that can't be examined still adds its path, just without size and time.
        if (::stat(face->File.c_str(), &st) == 0)
            stamp += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
        stamp += "\n";
    }
    return stamp;
}

// Session keeps a reference to the server and Server creates sessions. The Session methods that
// use Server are therefore defined after both classes.
class Server;

// ---- one connection ---------------------------------------------------------------------------

class Session : public std::enable_shared_from_this<Session> {
public:
    // Must be made by make_shared, as the handlers call shared_from_this. The server's map holds
    // weak pointers; what keeps a session alive is the pending read, write or render that captured
    // it. It is destroyed once the last of these ends without starting another.
    Session(tcp::socket Socket, Server& Owner);
    ~Session();

    // Not part of the constructor, because Read needs shared_from_this, which works only once a
    // shared_ptr owns the object.
    void Start() { Read(); }
    // Closes an idle connection now, a busy one (or one whose request has begun to arrive)
    // after its answer.
    void Stop();

private:
    // One request at a time goes round Read, OnRead, Handle, Send, OnWrite and back to Read. A
    // render leaves this circle for a worker and rejoins it at Send.
    void Read();
    void OnRead(beast::error_code Ec);
    void Handle();
    // Sends Res; Keep holds what its body points into until it is written.
    template <class Body>
    void Send(http::response<Body> Res, std::shared_ptr<const void> Keep = {});
    // A PNG file, shared with the cache rather than copied.
    void SendPng(const ServeCache::File& Png, const std::string& ETag, const char* CacheControl);
    void OnWrite(beast::error_code Ec, bool Close);
    void Close();

    void HandleRender(const RenderRequest& Request, bool Post);
    void HandleSite(const std::string& Path);

    beast::tcp_stream stream_;
    // Bytes read past the end of one request stay here for the next, so it is not cleared between
    // requests. Its limit is the two header bounds plus the slack; a read that needs more fails
    // with buffer_overflow.
    beast::flat_buffer buffer_;
    // A Beast parser serves one message, so Read builds a new one for each request. The request
    // inside stays readable until then, and Handle's views point into it.
    std::optional<http::request_parser<http::string_body>> parser_;
    Server& server_;
    std::shared_ptr<void> sending_;     // the message being written
    std::shared_ptr<const void> keep_;  // what its body points into
    // Set when a read ends, not when it begins, so the idle time before a request doesn't count in
    // its latency.
    std::chrono::steady_clock::time_point started_;
    // True from the end of a read until the answer is written, including the time a worker
    // renders. Stop leaves a busy session to close itself.
    bool busy_ = false;
    // Set per request: the client wants no further one, or part of the request was left unread.
    bool closeAfter_ = false;
    bool head_ = false;
    // Changed on the session's own executor, by the handler that Stop posts.
    bool stopped_ = false;
};

// ---- the server -------------------------------------------------------------------------------

class Server {
public:
    explicit Server(const ServeSettings& Settings)
        : settings_(Settings),
          cache_(Settings.CacheMb << 20),
          pool_(Settings.Threads, Settings.Queue),
          acceptor_(ioc_),
          signals_(ioc_, SIGTERM, SIGINT),
          stamp_(RenderStamp(Settings.Dpi)) {}

    const ServeSettings& Settings() const { return settings_; }
    ServeCache& Cache() { return cache_; }
    RenderPool& Pool() { return pool_; }
    Metrics& Figures() { return metrics_; }
    bool Stopping() const { return stopping_; }
    const std::string& Stamp() const { return stamp_; }

    // Splits at the last colon, since an IPv6 address has colons itself: "[::1]:8080" gives
    // "[::1]" and "8080", and the brackets then come off.
    void Listen(const std::string& Address) {
        const std::size_t colon = Address.rfind(':');
        if (colon == std::string::npos)
            throw UsageError("--listen wants ADDRESS:PORT, not \"" + Address + "\"");
        std::string host = Address.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        beast::error_code ec;
        // Takes numeric addresses only; a host name is refused rather than looked up.
        const auto address = net::ip::make_address(host, ec);
        if (ec) throw UsageError("\"" + host + "\" is not an IP address");
        unsigned long port = 0;
        try {
            std::size_t used = 0;
            port = std::stoul(Address.substr(colon + 1), &used);
            // stoul stops at the first character that isn't a digit, so the length used is
            // compared: "80x" uses 2 of 3 and is refused. "-1" wraps to a huge number and fails
            // the range test. The throw lands in the catch below, which gives every bad port the
            // same message.
            if (used != Address.size() - colon - 1 || port > 65535) throw std::out_of_range("port");
        } catch (const std::exception&) {
            throw UsageError("\"" + Address.substr(colon + 1) + "\" is not a port");
        }
        const tcp::endpoint endpoint{address, static_cast<unsigned short>(port)};
        acceptor_.open(endpoint.protocol());
        // Allows a restart to bind the port while old connections on it are still in TIME_WAIT.
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint, ec);
        if (ec) throw Exception("Cannot listen on " + Address + ". " + ec.message());
        acceptor_.listen(net::socket_base::max_listen_connections);
        // Asked back from the socket because port 0 lets the system choose; the line printed shows
        // the real port. endl flushes it, so a program that started the server through a pipe can
        // read it at once.
        const tcp::endpoint bound = acceptor_.local_endpoint();
        std::cout << "solvina serve: listening on http://"
                  << (bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                              : bound.address().to_string())
                  << ":" << bound.port() << std::endl;
    }

    void Run() {
        // Runs as an ordinary handler on the I/O thread, not in signal context, so BeginStop may
        // lock and allocate.
        signals_.async_wait([this](beast::error_code Ec, int) {
            if (!Ec) BeginStop();
        });
        Accept();
        // Returns when no work is left: the acceptor closed, the sessions done and the renders in
        // flight answered.
        ioc_.run();
        // Stopped: a second signal while the process ends is not a failure.
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        // Comes after run() because the workers post their results to ioc_; the tracked work in
        // each job kept run() going until those were handled.
        pool_.Stop();
    }

    void Add(const std::shared_ptr<Session>& S) {
        std::lock_guard guard(sessionsLock_);
        sessions_.emplace(S.get(), S);
    }
    // Called from the session's destructor, when its weak_ptr has already expired; this is why the
    // map is keyed by the raw pointer.
    void Remove(Session* S) {
        std::lock_guard guard(sessionsLock_);
        sessions_.erase(S);
    }

    std::string MetricsText();

private:
    void Accept() {
        // Each socket gets a strand of its own as executor, so the handlers of one session and the
        // one posted by Stop run one after another.
        acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code Ec, tcp::socket Socket) {
            // An accept may have succeeded just before the acceptor was closed, its handler still
            // queued. The second test drops that socket instead of starting a session during the
            // stop.
            if (Ec == net::error::operation_aborted || !acceptor_.is_open()) return;
            if (Ec) {
                // Out of file handles (or another failure of the moment): try again shortly
                // rather than spin on the error.
                acceptPause_.expires_after(std::chrono::milliseconds(50));
                acceptPause_.async_wait([this](beast::error_code PauseEc) {
                    if (!PauseEc && acceptor_.is_open()) Accept();
                });
                return;
            }
            // Connections counts living Session objects. With a maximum of 2 and two alive, the
            // third socket is refused.
            if (metrics_.Connections.load() >= settings_.MaxConnections) {
                RefuseConnection(std::move(Socket));
            } else {
                auto session = std::make_shared<Session>(std::move(Socket), *this);
                Add(session);
                session->Start();
            }
            // Asked for again only once this socket is dealt with, so one accept is pending at a
            // time.
            Accept();
        });
    }

    // One fixed answer, written at once into the new socket's empty send buffer.
    void RefuseConnection(tcp::socket Socket) {
        ++metrics_.RejectedConnections;
        // Counted by status alone and not through Count: no request was read, so there is no time
        // to measure.
        ++metrics_.ByStatus[Metrics::StatusIndex(503)];
        // The Content-Length of 26 is the length of the last line with its line break and must
        // change along with that text.
        static const std::string kRefusal =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: " +
            std::to_string(kRetryAfterSeconds) +
            "\r\nConnection: close\r\nContent-Length: 26\r\n\r\ntoo many open connections\n";
        beast::error_code ec;
        // Non-blocking, so that a client that doesn't read can't hold up the I/O thread. Errors
        // are dropped, as the socket is closed either way.
        Socket.non_blocking(true, ec);
        net::write(Socket, net::buffer(kRefusal), ec);
        Socket.shutdown(tcp::socket::shutdown_send, ec);
        Socket.close(ec);
    }

    void BeginStop() {
        // Set first, so that a session that goes on to read or send from here on closes its
        // connection.
        stopping_ = true;
        beast::error_code ec;
        // Ends the pending accept with operation_aborted, and Accept's handler then returns
        // without asking for another.
        acceptor_.close(ec);
        acceptPause_.cancel();
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard guard(sessionsLock_);
            for (auto& [raw, weak] : sessions_)
                if (auto s = weak.lock()) open.push_back(std::move(s));
        }
        // Outside the lock: the last reference may go here, and a session leaves the map then.
        for (auto& s : open) s->Stop();
    }

    ServeSettings settings_;
    // Bounded in bytes: CacheMb << 20 turns MiB into bytes, so 64 gives 67,108,864.
    ServeCache cache_;
    RenderPool pool_;
    Metrics metrics_;
    // Declared before the acceptor, the timer and the signal set, which are built on it: members
    // are built in this order and destroyed in reverse. The 1 tells Asio to expect a single
    // thread.
    net::io_context ioc_{1};
    tcp::acceptor acceptor_;
    net::steady_timer acceptPause_{ioc_};
    net::signal_set signals_;
    // Made once at construction. A face file replaced while the server runs therefore doesn't
    // change the tags until a restart.
    std::string stamp_;
    std::atomic<bool> stopping_{false};
    // A worker may drop the last reference to a session, so Remove can run on a thread other than
    // the I/O thread.
    std::mutex sessionsLock_;
    std::map<Session*, std::weak_ptr<Session>> sessions_;  // the open connections, for the stop
};

// The figures are read one after another with no common lock, so they may differ by what happens
// in between. The request for the metrics isn't in its own answer, because Send counts it after
// this text is made.
std::string Server::MetricsText() {
    std::ostringstream out;
    out << "# HELP solvina_requests_total Requests answered, by status.\n"
           "# TYPE solvina_requests_total counter\n";
    for (std::size_t i = 0; i < kStatuses.size(); ++i)
        out << "solvina_requests_total{status=\"" << (kStatuses[i] ? std::to_string(kStatuses[i]) : "other")
            << "\"} " << metrics_.ByStatus[i].load() << "\n";
    out << "# HELP solvina_request_duration_seconds Time from a whole request to its answer written.\n"
           "# TYPE solvina_request_duration_seconds histogram\n";
    for (std::size_t b = 0; b < kLatencyBuckets.size(); ++b)
        out << "solvina_request_duration_seconds_bucket{le=\"" << kLatencyBuckets[b] << "\"} "
            << metrics_.Buckets[b].load() << "\n";
    // Read once, as the +Inf bucket and the _count line must agree within one answer.
    const uint64_t count = metrics_.LatencyCount.load();
    out << "solvina_request_duration_seconds_bucket{le=\"+Inf\"} " << count << "\n"
        << "solvina_request_duration_seconds_sum " << static_cast<double>(metrics_.LatencyMicros.load()) / 1e6
        << "\n"
        << "solvina_request_duration_seconds_count " << count << "\n";
    const ServeCache::Figures cache = cache_.Read();
    out << "# HELP solvina_cache_hits_total Renders answered from the cache.\n"
           "# TYPE solvina_cache_hits_total counter\n"
        << "solvina_cache_hits_total " << metrics_.CacheHits.load() << "\n"
        << "# HELP solvina_cache_misses_total Renders made.\n# TYPE solvina_cache_misses_total counter\n"
        << "solvina_cache_misses_total " << metrics_.CacheMisses.load() << "\n"
        << "# HELP solvina_not_modified_total Answers of 304 from If-None-Match.\n"
           "# TYPE solvina_not_modified_total counter\n"
        << "solvina_not_modified_total " << metrics_.NotModified.load() << "\n"
        << "# HELP solvina_cache_bytes Bytes the cache holds.\n# TYPE solvina_cache_bytes gauge\n"
        << "solvina_cache_bytes " << cache.Bytes << "\n"
        << "# HELP solvina_cache_capacity_bytes The cache's bound.\n# TYPE solvina_cache_capacity_bytes "
           "gauge\n"
        << "solvina_cache_capacity_bytes " << (settings_.CacheMb << 20) << "\n"
        << "# HELP solvina_cache_entries Files the cache holds.\n# TYPE solvina_cache_entries gauge\n"
        << "solvina_cache_entries " << cache.Entries << "\n"
        << "# HELP solvina_cache_evictions_total Files put out of the cache.\n"
           "# TYPE solvina_cache_evictions_total counter\n"
        << "solvina_cache_evictions_total " << cache.Evictions << "\n"
        << "# HELP solvina_queue_length Renders waiting for a worker.\n# TYPE solvina_queue_length gauge\n"
        << "solvina_queue_length " << pool_.Waiting() << "\n"
        << "# HELP solvina_queue_capacity Renders that may wait.\n# TYPE solvina_queue_capacity gauge\n"
        << "solvina_queue_capacity " << pool_.Capacity() << "\n"
        << "# HELP solvina_rejections_total Requests and connections refused with 503.\n"
           "# TYPE solvina_rejections_total counter\n"
        << "solvina_rejections_total{reason=\"queue\"} " << metrics_.RejectedQueue.load() << "\n"
        << "solvina_rejections_total{reason=\"connections\"} " << metrics_.RejectedConnections.load() << "\n"
        << "# HELP solvina_connections Open connections.\n# TYPE solvina_connections gauge\n"
        << "solvina_connections " << metrics_.Connections.load() << "\n";
    return out.str();
}

// ---- the session's work -------------------------------------------------------------------------

Session::Session(tcp::socket Socket, Server& Owner)
    : stream_(std::move(Socket)),
      buffer_(Owner.Settings().MaxRequestLine + Owner.Settings().MaxHeaders + kReadBufferSlack),
      server_(Owner) {
    ++server_.Figures().Connections;
}

// Leaves the map here, so every way a session can end is covered by one place.
Session::~Session() {
    --server_.Figures().Connections;
    server_.Remove(this);
}

void Session::Stop() {
    // Posted rather than done directly, so that the session's state is touched on its own
    // executor; self keeps the session alive until then.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        if (self->busy_) return;  // closed after its answer
        // A request that has begun to arrive is read and answered (with Connection: close);
        // a connection with nothing on it is closed now.
        beast::error_code ec;
        // Bytes may have reached the socket while the read's handler hasn't run yet. Together with
        // the buffer and the parser this covers the places where a begun request can be.
        const std::size_t waiting = self->stream_.socket().available(ec);
        const bool begun =
            waiting > 0 || self->buffer_.size() > 0 || (self->parser_ && self->parser_->got_some());
        // Closing ends the pending read with operation_aborted, which OnRead takes as a quiet end.
        if (ec || !begun) self->Close();
    });
}

void Session::Read() {
    // A session kept alive by its last answer ends here once the stop has begun.
    if (stopped_ || server_.Stopping()) return Close();
    parser_.emplace();
    // The parser's limit covers the request line and the fields together, hence the sum. Handle
    // checks the line against its own bound.
    parser_->header_limit(
        static_cast<std::uint32_t>(server_.Settings().MaxRequestLine + server_.Settings().MaxHeaders));
    parser_->body_limit(server_.Settings().MaxBody);
    // One timer covers both the wait for a request and the reading of it. The cast is needed
    // because the setting is in fractional seconds: 0.5 becomes 500 ms.
    stream_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(server_.Settings().ReadTimeout)));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code Ec, std::size_t) { self->OnRead(Ec); });
}

void Session::OnRead(beast::error_code Ec) {
    started_ = std::chrono::steady_clock::now();
    // The client has gone, sent nothing in time or was cut off by Stop, so nobody is left to
    // answer.
    if (Ec == http::error::end_of_stream || Ec == beast::error::timeout ||
        Ec == net::error::operation_aborted || Ec == net::error::connection_reset || Ec == net::error::eof)
        return Close();
    const ServeSettings& s = server_.Settings();
    // Reset before the error answers below, which go out without passing through Handle and would
    // otherwise use the last request's flags.
    busy_ = true;
    closeAfter_ = false;
    head_ = false;
    if (Ec == http::error::header_limit || Ec == http::error::buffer_overflow) {
        // The request line alone passed its bound when the parser has not read a target yet.
        closeAfter_ = true;
        if (parser_->get().target().empty())
            return Send(
                TextAnswer(http::status::uri_too_long,
                           "the request line is longer than " + std::to_string(s.MaxRequestLine) + " bytes"));
        return Send(
            TextAnswer(http::status::request_header_fields_too_large,
                       "the header fields are larger than " + std::to_string(s.MaxHeaders) + " bytes"));
    }
    if (Ec == http::error::body_limit) {
        // The rest of the body is still on its way. Keeping the connection would take those bytes
        // for the next request.
        closeAfter_ = true;
        return Send(TextAnswer(http::status::payload_too_large,
                               "the body is larger than " + std::to_string(s.MaxBody) + " bytes"));
    }
    if (Ec) {
        closeAfter_ = true;
        return Send(TextAnswer(http::status::bad_request, "malformed request (" + Ec.message() + ")"));
    }
    Handle();
}

void Session::Handle() {
    const auto& req = parser_->get();
    const ServeSettings& s = server_.Settings();
    closeAfter_ = !req.keep_alive();
    head_ = req.method() == http::verb::head;
    const std::string_view target(req.target().data(), req.target().size());
    // sizeof counts the closing zero, which stands in for the space between method and target.
    // "GET /healthz HTTP/1.1" gives 3 + 8 + 10 = 21, its true length.
    if (req.method_string().size() + target.size() + sizeof " HTTP/1.1" > s.MaxRequestLine) {
        closeAfter_ = true;
        return Send(TextAnswer(http::status::uri_too_long, "the request line is longer than " +
                                                               std::to_string(s.MaxRequestLine) + " bytes"));
    }
    // Without a question mark this is npos and substr(0, npos) is the whole target.
    // "/render.png?text=a" gives the path "/render.png" and the query "text=a".
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // HEAD takes the same way as GET up to Send or HandleSite, where the body is left out but its
    // length kept.
    const bool get = req.method() == http::verb::get || head_;
    auto wrongMethod = [&](const char* Allow) {
        Response res = TextAnswer(http::status::method_not_allowed,
                                  "the method " + std::string(req.method_string()) + " is not allowed here");
        res.set(http::field::allow, Allow);
        Send(std::move(res));
    };
    // A BadRequest thrown while the query, the JSON or the path is decoded becomes a 400 in the
    // one catch at the end.
    try {
        if (path == "/render.png") {
            if (!get) return wrongMethod("GET, HEAD");
            return HandleRender(ParseRenderQuery(query), false);
        }
        if (path == "/render") {
            if (req.method() != http::verb::post) return wrongMethod("POST");
            return HandleRender(ParseRenderJson(req.body()), true);
        }
        if (path == "/healthz") {
            if (!get) return wrongMethod("GET, HEAD");
            // Tells a balancer to send its requests elsewhere while this instance finishes; Send
            // adds the Retry-After.
            if (server_.Stopping()) return Send(TextAnswer(http::status::service_unavailable, "stopping"));
            return Send(TextAnswer(http::status::ok, "ok"));
        }
        if (path == "/metrics") {
            if (!get) return wrongMethod("GET, HEAD");
            Response res = TextAnswer(http::status::ok, "");
            res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            res.body() = server_.MetricsText();
            return Send(std::move(res));
        }
        // Comes after the fixed paths, so a site file named like one of them is not reached.
        if (!s.Site.empty()) {
            if (!get) return wrongMethod("GET, HEAD");
            // Decoded before HandleSite looks at the segments, so its checks see the names that
            // will be opened.
            return HandleSite(PercentDecode(path, false));
        }
        return Send(TextAnswer(http::status::not_found, "no such path"));
    } catch (const BadRequest& e) {
        return Send(TextAnswer(http::status::bad_request, e.what()));
    }
}

// Goes from cheap to dear: check the inputs, compare the tag, look in the cache, and only then ask
// for a worker. The steps before the worker run on the I/O thread and must stay quick.
void Session::HandleRender(const RenderRequest& Request, bool Post) {
    const ServeSettings& s = server_.Settings();
    if (!Request.HasText) return Send(TextAnswer(http::status::bad_request, "the text is missing"));
    const std::string text = WithoutLineEnd(Request.Text);
    if (text.size() > s.MaxText)
        return Send(TextAnswer(http::status::payload_too_large,
                               "the text is longer than " + std::to_string(s.MaxText) + " bytes"));
    RenderSettings settings;
    try {
        RequireRenderText(text);
        settings.Color = ColorOrUsageError(Request.Color, "color");
    } catch (const std::exception& e) {
        return Send(TextAnswer(http::status::bad_request, ErrorDisplayText(e)));
    }
    const int32_t points = RenderingPointSize(Request.Size);
    // Testing both ends avoids negating points, whose lowest value has no positive counterpart in
    // an int32_t.
    if (points > s.MaxSize || points < -s.MaxSize)
        return Send(TextAnswer(
            http::status::payload_too_large,
            "the size " + std::to_string(points) + " is larger than " + std::to_string(s.MaxSize)));
    settings.SizeText = std::to_string(points);
    settings.MMX = UseMMX && !Request.Portable;

    // The key is the text, a zero byte, the colour, the size and "m" or "p": "Hi" with colour 0
    // and size 72 gives "Hi", the zero byte and "0 72 m". The part after the last zero byte holds
    // none itself, so two different requests can't give the same key.
    std::string key = text;
    key += '\0';
    key += std::to_string(settings.Color) + ' ' + settings.SizeText + ' ' + (settings.MMX ? "m" : "p");
    // The stamp is left out of the cache key, since it is the same for the whole process, but the
    // tag needs it: clients keep tags across restarts and new versions.
    const std::string etag = "\"" + Hex128(Fnv128(key, Fnv128(server_.Stamp(), kFnvOffset))) + "\"";
    const char* cacheControl = Post ? "no-cache" : Request.Versioned ? kVersionedCache : kPlainCache;
    const auto& req = parser_->get();
    // The tag comes from the inputs and not from the file's bytes, so a match is answered without
    // rendering, even if this process has never made the image.
    if (const auto inm = req.find(http::field::if_none_match); inm != req.end()) {
        if (IfNoneMatchMatches(std::string_view(inm->value().data(), inm->value().size()), etag)) {
            ++server_.Figures().NotModified;
            Response res{http::status::not_modified, 11};
            res.set(http::field::etag, etag);
            res.set(http::field::cache_control, cacheControl);
            return Send(std::move(res));
        }
    }
    if (const ServeCache::File hit = server_.Cache().Find(key)) {
        ++server_.Figures().CacheHits;
        return SendPng(hit, etag, cacheControl);
    }
    // Outstanding work for the I/O thread while the job is away, so that it waits for it.
    auto work = net::prefer(stream_.get_executor(), net::execution::outstanding_work.tracked);
    // The job owns copies of what it uses, as it may run after this method has returned. self
    // keeps the session alive, and cacheControl points to one of the constants. TryPost doesn't
    // wait for room in the queue.
    const bool posted = server_.Pool().TryPost([self = shared_from_this(), work, text, settings, key, etag,
                                                cacheControl, maxPixels = s.MaxPixels, this] {
        ServeCache::File png;
        Response res;
        try {
            const std::unique_ptr<TABitmap> composition = ComposeRendering(text, settings, maxPixels);
            const std::vector<uint8_t> bytes = CompositionPngBytes(*composition);
            png = std::make_shared<const std::string>(bytes.begin(), bytes.end());
            ++server_.Figures().CacheMisses;
            // Inserted before the answer is posted, so later requests find it. Equal requests that
            // arrive earlier each render and each count as a miss.
            server_.Cache().Insert(key, png);
        } catch (const ResultTooLarge& e) {
            res = TextAnswer(http::status::payload_too_large, e.what());
        } catch (const EOutOfMemory& e) {
            // Lack of memory is put down to the size asked for: the client gets a 413 and the
            // worker goes on with the next job.
            res = TextAnswer(http::status::payload_too_large, ErrorDisplayText(e));
        } catch (const UsageError& e) {
            res = TextAnswer(http::status::bad_request, e.what());
        } catch (const std::exception& e) {
            res = TextAnswer(http::status::internal_server_error, ErrorDisplayText(e));
        }
        // Back to the session's executor, as the stream and the session's fields belong to it and
        // a worker must not call Send. The lambda is mutable so that res can be moved out.
        net::post(work, [self, png, etag, cacheControl, res = std::move(res)]() mutable {
            // An empty png means that a catch above has filled res.
            if (png)
                self->SendPng(png, etag, cacheControl);
            else
                self->Send(std::move(res));
        });
    });
    if (!posted) {
        // Answered at once from the I/O thread; the connection stays usable, so the client may try
        // again on it.
        ++server_.Figures().RejectedQueue;
        Response res = TextAnswer(http::status::service_unavailable, "the server is busy; try again");
        res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
        return Send(std::move(res));
    }
}

void Session::HandleSite(const std::string& Path) {
    namespace fs = std::filesystem;
    auto notFound = [this] { Send(TextAnswer(http::status::not_found, "no such path")); };
    // A zero byte would end the name early when the file is opened through a C string.
    if (Path.empty() || Path.front() != '/' || Path.find('\0') != std::string::npos) return notFound();
    // i stands on a slash and the segment runs up to the next one. For "/a/../b" the first turn
    // gives "a", the second ".." and so a 404.
    for (std::size_t i = 0; i < Path.size();) {
        const std::size_t next = Path.find('/', i + 1);
        const std::string segment =
            Path.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
        if (segment == ".." || segment == ".") return notFound();
        if (next == std::string::npos) break;
        i = next;
    }
    std::error_code ec;
    const fs::path root = fs::canonical(server_.Settings().Site, ec);
    if (ec) return notFound();
    // The leading slash comes off because joining an absolute path would replace root. If the rest
    // still begins with a slash, the comparison with root below decides.
    fs::path file = root / fs::path(Path.substr(1));
    // A folder is answered with its index page when the path ends in a slash; without the slash it
    // fails the regular file test and gets a 404.
    if (Path.back() == '/') file /= "index.html";
    const fs::path real = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(real, ec)) return notFound();
    // Compares whole path components, after links are resolved. With the root /srv/site, the file
    // /srv/site2/a differs at "site2", where a comparison of plain strings would have accepted it.
    const auto [rootEnd, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootEnd != root.end()) return notFound();  // a link out of the site
    // Streamed from the file in small blocks: a large file costs no memory per request.
    http::file_body::value_type body;
    beast::error_code openEc;
    body.open(real.c_str(), beast::file_mode::scan, openEc);
    if (openEc) return notFound();
    // Read now, because body is moved into the response further down.
    const uint64_t size = body.size();
    const std::string type = ContentTypeOf(real.string());
    // An empty body with the file's length set by hand: HEAD gets the headers of a GET and no
    // content.
    if (head_) {
        http::response<http::empty_body> res{http::status::ok, 11};
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, kSiteCache);
        res.content_length(size);
        return Send(std::move(res));
    }
    // Built in place, since the open file can be moved into the message but not copied.
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, 11)};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, kSiteCache);
    res.content_length(size);
    Send(std::move(res));
}

void Session::SendPng(const ServeCache::File& Png, const std::string& ETag, const char* CacheControl) {
    http::response<http::span_body<const char>> res{http::status::ok, 11};
    res.set(http::field::content_type, "image/png");
    res.set(http::field::etag, ETag);
    res.set(http::field::cache_control, CacheControl);
    // The body is a view into the cached string. Passing Png on to Send keeps those bytes alive
    // even if the cache drops the file during the write.
    res.body() = beast::span<const char>(Png->data(), Png->size());
    Send(std::move(res), Png);
}

// Answers to requests that were read all pass through here, on the session's executor. A request
// must lead to exactly one call: it starts the write whose end starts the next read.
template <class Body>
void Session::Send(http::response<Body> Res, std::shared_ptr<const void> Keep) {
    Res.set(http::field::server, kServerName);
    Res.set(http::field::date, HttpDate());
    // Fixed now and handed to OnWrite, so that what the Connection header announces is what
    // happens, even if a stop begins during the write.
    const bool close = closeAfter_ || stopped_ || server_.Stopping();
    Res.keep_alive(!close);
    // The queue's refusal brings its own Retry-After; this adds one to the health answer during a
    // stop.
    if (Res.result() == http::status::service_unavailable &&
        Res.find(http::field::retry_after) == Res.end() && server_.Stopping())
        Res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
    // These two bodies know their size. The file and empty bodies of HandleSite come with their
    // length already set.
    if constexpr (std::is_same_v<Body, http::string_body> ||
                  std::is_same_v<Body, http::span_body<const char>>) {
        if (Res.result() != http::status::not_modified) Res.prepare_payload();
        if (head_) Res.body() = {};  // the length stays that of the body a GET gets
    }
    // The time runs from the end of the read, so it takes in the wait for a worker and the
    // rendering.
    server_.Figures().Count(static_cast<unsigned>(Res.result_int()),
                            std::chrono::steady_clock::now() - started_);
    // async_write keeps a reference to the message, so it must outlive this call. sending_ holds
    // it as shared_ptr<void>, which lets one field serve every body type.
    auto message = std::make_shared<http::response<Body>>(std::move(Res));
    sending_ = message;
    keep_ = std::move(Keep);
    stream_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(server_.Settings().WriteTimeout)));
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), close](beast::error_code Ec, std::size_t) { self->OnWrite(Ec, close); });
}

void Session::OnWrite(beast::error_code Ec, bool Close) {
    // The message goes first, then the bytes its body may point into.
    sending_.reset();
    keep_.reset();
    // Cleared before the next read, so that Stop sees a waiting session as idle.
    busy_ = false;
    // The parameter hides the method of the same name, hence this->.
    if (Ec || Close) return this->Close();
    Read();
}

// May run twice, for example from Stop and then from the read it aborted, so errors are ignored.
// The object itself stays until its last handler has run.
void Session::Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
}

}  // namespace

// Parsing writes straight into S, which must therefore live until the command line is read. The
// defaults are the values S holds on entry, and capture_default_str shows them in the help.
void AddServeOptions(CLI::App& Command, ServeSettings& S) {
    Command.add_option("--listen", S.Listen, "ADDRESS:PORT to listen on (port 0: any free one)")
        ->capture_default_str();
    // No default is shown, as 0 stands for "not given" and RunServe works out the number. The
    // range applies to a value given by the user, so 0 can't be asked for.
    Command.add_option("--threads", S.Threads, "render workers (default: one per core)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{256}));
    // With 0 nothing waits: a render is accepted only when a worker is free.
    Command.add_option("--queue", S.Queue, "renders that may wait for a worker; past them 503")
        ->check(CLI::Range(std::size_t{0}, std::size_t{100000}))
        ->capture_default_str();
    // The largest value, 2^20 MiB, is 2^40 bytes after the shift in Server, which fits a 64-bit
    // size.
    Command.add_option("--cache-mb", S.CacheMb, "MiB of finished files kept in memory")
        ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 20))
        ->capture_default_str();
    Command.add_option("--site", S.Site, "also serve the web page's files from this folder at /")
        ->check(CLI::ExistingDirectory);
    Command.add_option("--dpi", S.Dpi, "pixels per inch of the point size")
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    // A text in a GET must also fit, in its encoded form, into --max-request-line, and one in a
    // POST into --max-body.
    Command.add_option("--max-text", S.MaxText, "bytes of the text (413 past it)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20))
        ->capture_default_str();
    Command.add_option("--max-size", S.MaxSize, "point size, either sign (413 past it)")
        ->check(CLI::Range(1, 1'000'000))
        ->capture_default_str();
    Command.add_option("--max-pixels", S.MaxPixels, "pixels of the image (413 past it)")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
        ->capture_default_str();
    // The upper bounds of this and of --max-headers add up to 2,097,152, which fits the 32-bit
    // limit that Read passes to the parser.
    Command.add_option("--max-request-line", S.MaxRequestLine, "bytes of the request line (414 past it)")
        ->check(CLI::Range(std::size_t{64}, std::size_t{1} << 20))
        ->capture_default_str();
    Command.add_option("--max-headers", S.MaxHeaders, "bytes of the header fields (431 past them)")
        ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 20))
        ->capture_default_str();
    Command.add_option("--max-body", S.MaxBody, "bytes of a POST body (413 past it)")
        ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 24))
        ->capture_default_str();
    Command
        .add_option("--read-timeout", S.ReadTimeout,
                    "seconds for a whole request, and for an idle connection")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    Command.add_option("--write-timeout", S.WriteTimeout, "seconds for a whole answer")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();
    Command.add_option("--max-connections", S.MaxConnections, "open connections; past them 503")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20))
        ->capture_default_str();
}

int RunServe(const ServeSettings& Given) {
    ServeSettings settings = Given;
    if (settings.Threads == 0) {
        // One per core the process may run on (taskset, a cgroup's cpuset), not per core of
        // the machine.
        cpu_set_t cores;
        CPU_ZERO(&cores);
        // Gives 0 when the call fails, for example when the machine has more cores than cpu_set_t
        // can hold. The fallback may itself report 0, so at least one worker is ensured.
        const int allowed = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
        settings.Threads = allowed > 0 ? static_cast<std::size_t>(allowed)
                                       : std::max(1u, std::thread::hardware_concurrency());
    }
    // Every connection is a file handle: take the hard limit, as the soft one (often 1024)
    // would refuse connections below --max-connections.
    rlimit files{};
    // If this fails the server runs on with the soft limit, and Accept's pause copes with running
    // out of handles.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    // These steps come before the Server object, whose constructor starts the workers and reads
    // the face files for the stamp. UseMMX is written while no worker runs and is only read after
    // that.
    SetPixelsPerInch(settings.Dpi);
    InitFonts();
    RegisterKTZPNG();
    UseMMX = CPUHasMMX();
    // One rendering before the first request: the font libraries and faces are opened now.
    {
        // Done before Listen, so a failure here ends the program before a port is open, and the
        // first client doesn't pay for the loading.
        RenderSettings warm;
        warm.MMX = UseMMX;
        const std::unique_ptr<TABitmap> composition = ComposeRendering("Hello World", warm);
        (void)CompositionPngBytes(*composition);
    }
    Server server(settings);
    // A bad address or a port in use throws from here; the server's destructor then joins the idle
    // workers on the way out.
    server.Listen(settings.Listen);
    server.Run();
    return kExitOk;
}
