// vensilor-devservice: the local stand-in of the web service, as a program.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <signal.h>

#include "devservice/keys.hpp"
#include "devservice/service.hpp"

namespace {

using namespace vensilor::devservice;

constexpr const char* usage = R"(usage: vensilor-devservice [options]
  --out DIR             key material and the admin token (default: devservice-out)
  --port N              HTTPS port on 127.0.0.1 (default: 8443; 0 picks a free one)
  --data FILE           seed data (default: the demo data shipped with the service)
  --state FILE          keep the state in FILE and go on from it at the next start
                        (default: in memory, from the seed data at each start)
  --page-size N         entries per listing page (default: 20)
  --address-lifetime S  seconds a presigned address stays valid (default: 900)
  --download storage|workspace
                        where edit downloads point (default: storage)
  --release VERSION=FILE
                        offer FILE as the update to VERSION, signed prehashed
  --legacy-signature    sign the release with the legacy (non-prehashed) algorithm
  --init-keys           make the key material in --out if missing, then exit
)";

// Log lines leave out presigned queries and tokens.
std::string printable_target(const std::string& target)
{
    const auto query = target.find('?');
    // Only the part before the '?' is kept, with a mark that a query was there: "/a?x=1" becomes
    // "/a?…".
    std::string shown = query == std::string::npos ? target : target.substr(0, query) + "?…";
    // Control characters could break a log line in two, so "a", newline, "b" shows as "a?b".
    // Without the cast, bytes above 0x7f could be negative and be replaced as well, the "…" just
    // added among them.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// Gives no value when the file cannot be opened; the bytes are read unchanged, as a release
// package needs.
std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

// Reads the options, then either makes the keys and leaves or starts the service and sleeps until
// a signal. The exit status is 2 for a bad command line, 1 when the keys or the service fail, and
// 0 otherwise.
int main(int argc, char** argv)
{
    Settings settings;
    settings.output_dir = "devservice-out";
    settings.port = default_port;
    settings.admin_route = AdminRoute::on;
    bool init_only = false;
    std::optional<Release> release;
    bool legacy = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so that the loop's own step then passes it.
        // The argument is taken as it is: in "--out --port", "--port" becomes the folder.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        const auto number = [&](const std::string& text) -> long {
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            // The end pointer must reach the end of the text, so "80x" is refused, as are "-1" and
            // an empty string, which strtol would read as 0.
            if (text.empty() || *end != '\0' || n < 0) {
                std::cerr << arg << " takes a whole number\n";
                std::exit(2);
            }
            return n;
        };
        if (arg == "--out") {
            settings.output_dir = value();
        } else if (arg == "--port") {
            settings.port = static_cast<int>(number(value()));
        } else if (arg == "--data") {
            settings.data_file = value();
        } else if (arg == "--state") {
            settings.state_file = value();
        } else if (arg == "--page-size") {
            // A page must hold at least one entry, so 0 is raised to 1.
            settings.page_size = static_cast<std::size_t>(std::max(1L, number(value())));
        } else if (arg == "--address-lifetime") {
            settings.address_lifetime = std::chrono::seconds(number(value()));
        } else if (arg == "--download") {
            const std::string kind = value();
            if (kind != "storage" && kind != "workspace") {
                std::cerr << "--download takes storage or workspace\n";
                return 2;
            }
            settings.download = kind == "storage" ? DownloadAddress::storage : DownloadAddress::workspace;
        } else if (arg == "--release") {
            const std::string given = value();
            const auto eq = given.find('=');
            // The first '=' divides the two, so the file name may contain more of them: "1.2=a=b"
            // is version "1.2" and file "a=b". Without any '=' nothing is read and the message
            // below covers both cases.
            const auto bytes = eq == std::string::npos ? std::nullopt : read_file(given.substr(eq + 1));
            if (!bytes) {
                std::cerr << "--release takes VERSION=FILE with a readable file\n";
                return 2;
            }
            // Starts afresh, so a later --release replaces an earlier one.
            release = Release{};
            release->version = given.substr(0, eq);
            release->package = *bytes;
        } else if (arg == "--legacy-signature") {
            // Kept apart from the release until parsing is over, so the two options may come in
            // either order.
            legacy = true;
        } else if (arg == "--init-keys") {
            // Only noted here, so that an --out further along the line still counts.
            init_only = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        } else {
            std::cerr << "unknown option " << arg << "\n" << usage;
            return 2;
        }
    }

    if (init_only) {
        auto keys = ensure_keys(settings.output_dir);
        if (!keys) {
            std::cerr << "vensilor-devservice: " << keys.error() << "\n";
            return 1;
        }
        std::cout << "key material in " << settings.output_dir.string() << "\n";
        return 0;
    }

    // Signals are taken by sigwait below, so every thread must leave them blocked.
    sigset_t signals;
    // New threads inherit the signal mask of the thread that starts them, so this must come before
    // Service::start. In a thread that left them unblocked, SIGTERM would end the process at once,
    // without the stop at the end.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed would otherwise end the process; with the
    // signal ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    // Declared before the service, so it is destroyed after it: the callback holds a reference to
    // it for as long as the service may call.
    std::mutex print_mutex;
    settings.on_request = [&print_mutex](const RecordedRequest& r) {
        std::lock_guard lock(print_mutex);
        std::printf("%4llu  %-6s %s %s -> %d%s%s\n", static_cast<unsigned long long>(r.connection), r.method.c_str(),
                    r.host.c_str(), printable_target(r.target).c_str(), r.status,
                    r.fault.empty() ? "" : "  fault: ", r.fault.c_str());
        // Output to a pipe or file is buffered in blocks, so without this the lines would show up
        // late.
        std::fflush(stdout);
    };

    auto service = Service::start(settings);
    if (!service) {
        std::cerr << "vensilor-devservice: " << service.error() << "\n";
        return 1;
    }
    // Published before the addresses are printed, so whoever waits for that output finds the
    // release in place.
    if (release) {
        release->signature = legacy ? SignatureKind::legacy : SignatureKind::prehashed;
        service.value()->publish_release(*release);
    }
    const auto& s = *service.value();
    // Asked of the running service, not taken from the settings: with --port 0 the real port is
    // known only after the start.
    std::printf("Vensilor dev service on %s\n", s.workspace_origin().c_str());
    std::printf("  CA certificate     %s\n", (settings.output_dir / ca_file_name).c_str());
    std::printf("  update manifest    %s\n", s.manifest_url().c_str());
    std::printf("  update public key  %s\n", (settings.output_dir / update_public_key_file_name).c_str());
    std::printf("  admin token        %s\n", (settings.output_dir / admin_token_file_name).c_str());
    if (!settings.state_file.empty())
        std::printf("  state              %s\n", settings.state_file.c_str());
    // Main sleeps next, so a script reading this output through a pipe would otherwise wait for
    // it.
    std::fflush(stdout);

    int received = 0;
    // Returns for SIGINT or SIGTERM, even one that came during the start, since a blocked signal
    // stays pending. The stop then runs as ordinary code on this thread, free of the limits of a
    // signal handler.
    sigwait(&signals, &received);
    service.value()->stop();
    return 0;
}
