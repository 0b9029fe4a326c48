/*
 * Looks up the host names of a libpq connection string before connecting. The string is parsed by
 * libpq into keyword and value lists, and the host, hostaddr and port lists are split entry by
 * entry. Each name that needs it is looked up on a task of its own, bounded by a deadline. A name
 * with several addresses becomes as many repeated host entries, each paired with one hostaddr and,
 * when there are several ports, with its port. The (name, address) pairs kept in lookedUp let
 * withHostNames put the names back into the client's later error texts.
 */
#include "backend/pg/pg_resolve.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

#include "backend/pg/pg_message.h"
#include "backend/pg/pg_task.h"

namespace slt::pg {

namespace {

// The elements of a comma-separated list as the client splits it (no escapes).
std::vector<std::string> splitList(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = s.find(',', pos);
        // Without a further comma the rest is taken: "a,,b" gives "a", "", "b", and an empty text
        // gives one empty entry.
        out.emplace_back(s.substr(pos, comma == std::string_view::npos ? s.npos : comma - pos));
        if (comma == std::string_view::npos) return out;
        pos = comma + 1;
    }
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// A host entry that the client reaches without a lookup: none (the default), a folder of
// Unix sockets, an abstract socket name or a numeric address.
bool needsNoLookup(const std::string& host) {
    // The buffer is sized for IPv6, which also holds an IPv4 address.
    if (host.empty() || host.front() == '/' || host.front() == '@') return true;
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

struct ConninfoFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

}  // namespace

Result<ConnectParams> parseConninfo(const std::string& conninfo) {
    char* err = nullptr;
    // The option array is freed with PQconninfoFree on every return.
    std::unique_ptr<PQconninfoOption, ConninfoFree> opts(PQconninfoParse(conninfo.c_str(), &err));
    if (!opts) {
        // The error text is allocated by libpq and freed with PQfreemem. A null one is reported as
        // out of memory.
        Error e(err != nullptr ? oneLine(err) : std::string("out of memory"));
        if (err != nullptr) PQfreemem(err);
        return std::unexpected(std::move(e));
    }
    ConnectParams p;
    // The array ends at a null keyword; options that the string leaves unset have a null value and
    // are skipped.
    for (const PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        p.keywords.emplace_back(o->keyword);
        p.values.emplace_back(o->val);
    }
    return p;
}

namespace {

// The value of `keyword`, or null when it is not set.
std::string* valueOf(ConnectParams& p, std::string_view keyword) {
    for (std::size_t i = 0; i < p.keywords.size(); ++i) {
        if (p.keywords[i] == keyword) return &p.values[i];
    }
    return nullptr;
}

// Replaces the first entry with that keyword in place, or appends one.
void set(ConnectParams& p, std::string_view keyword, std::string value) {
    if (std::string* v = valueOf(p, keyword)) {
        *v = std::move(value);
        return;
    }
    p.keywords.emplace_back(keyword);
    p.values.push_back(std::move(value));
}

// The host, address and port lists of a connection, entry by entry.
struct HostList {
    std::vector<std::string> hosts, addrs, ports;
};

// The addresses of `host`, in the words of the client when there are none.
Result<std::vector<std::string>> addressesOf(const std::string& host, const PgHostLookup& lookup,
                                             const Deadline& dl) {
    // An empty lookup falls back to systemLookup.
    auto r = lookupWithin(lookup ? lookup : PgHostLookup(systemLookup), host, dl);
    // An empty success counts as a failure, so a caller always gets at least one address.
    if (r && r->empty()) r = std::unexpected(Error("no address found"));
    if (!r) {
        return std::unexpected(Error("could not translate host name \"" + host +
                                     "\" to address: " + r.error().text()));
    }
    return r;
}

}  // namespace

Result<std::vector<std::string>> systemLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // AF_UNSPEC asks for both families, and SOCK_STREAM keeps one entry per address rather than
    // one per socket type.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return std::unexpected(Error(::gai_strerror(rc)));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    std::vector<std::string> out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char buf[NI_MAXHOST];
        // Each address is written back as numeric text; an entry that cannot be written is
        // skipped.
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) ==
            0) {
            out.emplace_back(buf);
        }
    }
    if (out.empty()) return std::unexpected(Error("no address found"));
    return out;
}

Result<std::vector<std::string>> lookupWithin(const PgHostLookup& lookup, const std::string& host,
                                              const Deadline& dl) {
    using Addresses = Result<std::vector<std::string>>;
    // The task owns the result and its own copies of the lookup and the name: when the
    // deadline passes first, it finishes alone and nothing waits for it.
    auto out = std::make_shared<Addresses>(std::unexpected(Error("lookup not finished")));
    // The result holder, the lookup and the name are captured by value, so the task can outlive
    // this call.
    const auto task = Task::start([out, lookup, host] { *out = lookup(host); });
    if (!task) return std::unexpected(Error("cannot start a thread for the lookup"));
    // At the deadline the task is left to run on, and its later result lands only in its own
    // shared holder.
    if (!task->waitUntil(dl.at)) return std::unexpected(Error(dl.exceeded()));
    return *out;
}

std::string withHostNames(std::string message, const LookedUp& lookedUp) {
    for (const auto& [name, addr] : lookedUp) {
        const std::string bare = "at \"" + addr + "\", port";
        const std::string named = "at \"" + name + "\" (" + addr + "), port";
        for (std::size_t at = message.find(bare); at != std::string::npos;
             at = message.find(bare, at + named.size())) {
            message.replace(at, bare.size(), named);
        }
    }
    return message;
}

Result<ConnectParams> resolveConnectParams(const std::string& conninfo, const PgHostLookup& lookup,
                                           const Deadline& dl) {
    auto params = parseConninfo(conninfo);
    if (!params) return params;
    return resolveConnectParams(std::move(*params), lookup, dl);
}

Result<ConnectParams> resolveConnectParams(ConnectParams params, const PgHostLookup& lookup,
                                           const Deadline& dl) {
    const std::string* host = valueOf(params, "host");
    // Without a host list nothing is looked up and the parameters are returned as given.
    if (host == nullptr || host->empty()) return params;
    HostList in{splitList(*host), {}, {}};
    const std::string* addr = valueOf(params, "hostaddr");
    if (addr != nullptr && !addr->empty()) in.addrs = splitList(*addr);
    const std::string* port = valueOf(params, "port");
    if (port != nullptr && !port->empty()) in.ports = splitList(*port);
    // Lists that do not pair up are left for the client to refuse.
    const bool portPerHost = in.ports.size() > 1;
    // When a list has the wrong length, the parameters go to the client unchanged, and the client
    // reports the mismatch.
    if ((!in.addrs.empty() && in.addrs.size() != in.hosts.size()) ||
        (portPerHost && in.ports.size() != in.hosts.size())) {
        return params;
    }
    HostList out;
    for (std::size_t i = 0; i < in.hosts.size(); ++i) {
        const std::string& h = in.hosts[i];
        std::vector<std::string> found{in.addrs.empty() ? "" : in.addrs[i]};
        // A lookup is done only when the entry has no hostaddr and the host is a name.
        const bool needed = found[0].empty() && !needsNoLookup(h);
        if (needed) {
            auto r = addressesOf(h, lookup, dl);
            if (!r) return std::unexpected(std::move(r.error()));
            found = std::move(*r);
        }
        for (std::string& f : found) {
            // "db" with two addresses gives host "db,db", hostaddr "a1,a2", and two lookedUp
            // pairs.
            if (needed) params.lookedUp.emplace_back(h, f);
            out.hosts.push_back(h);
            out.addrs.push_back(std::move(f));
            out.ports.push_back(portPerHost ? in.ports[i] : "");
        }
    }
    // When nothing was looked up, the host, hostaddr and port keywords keep their original texts.
    if (params.lookedUp.empty()) return params;
    set(params, "host", joinList(out.hosts));
    set(params, "hostaddr", joinList(out.addrs));
    if (portPerHost) set(params, "port", joinList(out.ports));
    return params;
}

}  // namespace slt::pg
