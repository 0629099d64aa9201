#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "app/network/http_client.hpp"
#include "app/network/server_config.hpp"
#include "devservice/keys.hpp"
#include "devservice/service.hpp"
#include "support/test_app.hpp"

// The dev service started in process on a free port, an application over the in-memory platform,
// and a server configuration that trusts the service's own CA: what the program would use in a
// development build, but with the port and keys of this test's service.
namespace vensilor::testing {

class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devservice::Settings settings;
        settings.output_dir = m_keys.path();
        settings.port = 0;
        settings.on_request = [this](devservice::RecordedRequest const& request) {
            std::lock_guard lock(m_answering_mutex);
            if (m_answering)
                m_answering(request);
        };
        auto started = devservice::Service::start(std::move(settings));
        ASSERT_TRUE(started) << started.error();
        m_service = std::move(started.value());

        m_config = network::build_server_config();
        m_config.http.extra_ca_pem = m_service->ca_pem();
        m_config.storage_suffix = devservice::storage_suffix;
        m_config.updates.manifest_url = m_service->manifest_url();
        m_config.updates.public_key = read_text(m_keys.path() / devservice::update_public_key_base64_file_name);
        while (!m_config.updates.public_key->empty()
               && std::isspace(static_cast<unsigned char>(m_config.updates.public_key->back())))
            m_config.updates.public_key->pop_back();
        wait_until_serving();
    }

    // The service's listener starts on a thread of its own; stopping it before that thread
    // serves would leave it waiting for ever. One answered request shows that it serves.
    void wait_until_serving()
    {
        auto client = network::build_http_client(m_config);
        ASSERT_TRUE(client);
        network::HttpRequest probe;
        probe.url = *network::parse_url(m_service->manifest_url());
        ASSERT_TRUE(client->send(probe));
        m_service->clear_requests();
        m_baseline_connections = m_service->connections();
    }

    // Connections opened by the test itself.
    std::uint64_t connections() const { return m_service->connections() - m_baseline_connections; }

    void TearDown() override
    {
        if (m_service)
            m_service->stop();
    }

    // Runs on the service's thread with each request it has answered, before the answer goes out:
    // while the program still waits for it.
    void while_answering(std::function<void(devservice::RecordedRequest const&)> action)
    {
        std::lock_guard lock(m_answering_mutex);
        m_answering = std::move(action);
    }

    static std::string read_text(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The seeded account of the service, on this service's origin.
    records::Account account() const { return demo_account(m_service->workspace_origin()); }

    // A token the service accepts, stored as sign-in would store it.
    std::string store_token(std::string token = {})
    {
        if (token.empty())
            token = m_service->issue_token();
        m_app.platform().credentials->write(credentials::credential_service, credentials::account_key(account()),
                                            token);
        return token;
    }

    // A script for the next matching requests; `times` 0: until the scripts are cleared.
    void add_fault(std::string method, devservice::HostKind host, std::string path, devservice::FaultAction action,
                   int status = 500, unsigned times = 1, std::chrono::milliseconds delay = {})
    {
        devservice::FaultScript fault;
        fault.method = std::move(method);
        fault.host = host;
        fault.path = std::move(path);
        fault.action = action;
        fault.status = status;
        fault.times = times;
        fault.delay = delay;
        m_service->add_fault(fault);
    }

    // Recorded headers without the server library's own pseudo headers.
    static std::vector<std::pair<std::string, std::string>> sent_headers(devservice::RecordedRequest const& request)
    {
        std::vector<std::pair<std::string, std::string>> headers;
        for (auto const& [name, value] : request.headers)
            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_"))
                headers.emplace_back(name, value);
        std::sort(headers.begin(), headers.end());
        return headers;
    }

    ScratchDir m_keys;
    TestApp m_app;
    std::unique_ptr<devservice::Service> m_service;
    network::ServerConfig m_config;
    std::uint64_t m_baseline_connections = 0;
    std::mutex m_answering_mutex;
    std::function<void(devservice::RecordedRequest const&)> m_answering;
};

} // namespace vensilor::testing
