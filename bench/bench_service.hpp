#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "devservice/service.hpp"

namespace vensilor::bench {

// The dev service a benchmark measures against, with its CA written beside it for curl.
struct BenchService {
    std::unique_ptr<devservice::Service> service;
    std::filesystem::path ca_file;
};

inline std::optional<BenchService> start_bench_service(devservice::Settings settings,
                                                       std::filesystem::path const& folder)
{
    auto started = devservice::Service::start(std::move(settings));
    if (!started) {
        std::fprintf(stderr, "the dev service did not start: %s\n", started.error().c_str());
        return std::nullopt;
    }
    BenchService out{std::move(started.value()), folder / "ca.pem"};
    std::ofstream(out.ca_file, std::ios::binary) << out.service->ca_pem();
    return out;
}

} // namespace vensilor::bench
