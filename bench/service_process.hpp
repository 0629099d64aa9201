#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "bench_tools.hpp"

// The dev service as a process of its own, for benchmarks that measure the program's process
// alone: the service's own copying, hashing and TLS work then takes none of its time. It is
// scripted through its admin route, as the tests that drive the program from outside do.
namespace vensilor::bench {

class ServiceProcess {
public:
    // Starts `program` on a free port with its keys, admin token and log in `folder`, and waits
    // for it to say where it serves; none, with the reason on standard error, when it does not.
    static std::optional<ServiceProcess> start(std::filesystem::path const& program,
                                               std::filesystem::path const& folder, std::vector<std::string> options)
    {
        auto const keys = folder / "keys";
        auto const log = folder / "devservice.log";
        std::vector<std::string> arguments{program.string(), "--port", "0", "--out", keys.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        pid_t const pid = spawn(std::move(arguments), log, true);
        if (pid == 0) {
            std::fprintf(stderr, "%s could not be started\n", program.c_str());
            return std::nullopt;
        }
        ServiceProcess service(pid);
        std::string const said = "Vensilor dev service on ";
        for (int i = 0; i < 600 && service.m_origin.empty(); ++i) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (line.starts_with(said))
                    service.m_origin = line.substr(said.size());
            if (service.m_origin.empty()) {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    service.m_pid = 0;
                    std::fprintf(stderr, "the dev service ended at start; its log is in %s\n", log.c_str());
                    return std::nullopt;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        service.m_ca_file = keys / "ca.pem";
        service.m_ca_pem = read_text(service.m_ca_file);
        auto token = read_text(keys / "admin-token");
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
            token.pop_back();
        service.m_admin_token = std::move(token);
        service.m_answer_file = folder / "admin-answer";
        if (service.m_origin.empty() || service.m_ca_pem.empty() || service.m_admin_token.empty()) {
            std::fprintf(stderr, "the dev service did not start; its log is in %s\n", log.c_str());
            return std::nullopt;
        }
        return service;
    }

    ServiceProcess(ServiceProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, 0))
        , m_origin(std::move(other.m_origin))
        , m_ca_file(std::move(other.m_ca_file))
        , m_ca_pem(std::move(other.m_ca_pem))
        , m_admin_token(std::move(other.m_admin_token))
        , m_answer_file(std::move(other.m_answer_file))
    {
    }
    ServiceProcess& operator=(ServiceProcess&&) = delete;
    ~ServiceProcess() { stop(); }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0) { }
        m_pid = 0;
    }

    std::string const& workspace_origin() const { return m_origin; }
    std::filesystem::path const& ca_file() const { return m_ca_file; }
    std::string const& ca_pem() const { return m_ca_pem; }

    // One call of the admin route; its answer's body, or none when it failed.
    std::optional<std::string> admin(std::string const& method, std::string const& path,
                                     std::string const& json_body = {}) const
    {
        std::vector<std::string> arguments{"--silent", "--show-error",
                                           "--fail",   "--http1.1",
                                           "--cacert", m_ca_file.string(),
                                           "-H",       "Authorization: Bearer " + m_admin_token,
                                           "-X",       method,
                                           "-o",       m_answer_file.string()};
        if (!json_body.empty())
            arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data-binary", json_body});
        arguments.push_back(m_origin + path);
        std::filesystem::remove(m_answer_file);
        if (!run_curl(std::move(arguments)))
            return std::nullopt;
        return read_text(m_answer_file);
    }

private:
    explicit ServiceProcess(pid_t pid)
        : m_pid(pid)
    {
    }

    static std::string read_text(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    pid_t m_pid = 0;
    std::string m_origin;
    std::filesystem::path m_ca_file;
    std::string m_ca_pem;
    std::string m_admin_token;
    std::filesystem::path m_answer_file;
};

} // namespace vensilor::bench
