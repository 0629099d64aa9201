// The reader's memory is bounded by the record it reads, not by the text: a large value under an
// unknown key is checked and dropped as it is read.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <malloc.h>

#include "records/server_answers.hpp"

namespace {

// Every allocation of this test program is counted, so that a read's peak can be taken.
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_allocation(std::size_t size)
{
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory)
        throw std::bad_alloc();
    auto const now = heap_in_use.fetch_add(malloc_usable_size(memory)) + malloc_usable_size(memory);
    auto peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) { }
    return memory;
}

void counted_release(void* memory)
{
    if (!memory)
        return;
    heap_in_use.fetch_sub(malloc_usable_size(memory));
    std::free(memory);
}

} // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { counted_release(memory); }
void operator delete[](void* memory) noexcept { counted_release(memory); }
void operator delete(void* memory, std::size_t) noexcept { counted_release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counted_release(memory); }

namespace vensilor::records {
namespace {

// A reply of at least 32 MiB: `member` repeated inside an array under an unknown key.
std::string large_reply(std::string_view member)
{
    constexpr std::size_t size = 32u << 20;
    std::string body = R"({"data":{"uuid":"s1","extra":[)";
    body.reserve(size + member.size() + (1u << 20) + 64);
    while (body.size() < size)
        body += member;
    body += R"(0],"status":"pending"},"more":")";
    body.append(1u << 20, 'x');
    body += R"("})";
    return body;
}

TEST(JsonMemory, LargeUnknownValueIsNotKept)
{
    // Made one at a time, so that the heap holds one text while it is read.
    std::string (*const make_body[])() = {
        [] {
            return large_reply(R"({"n":12345678,"s":"abcdefghijklmnop","b":[true,false,null],"o":{"k":[1.5e3,-2]}},)");
        },
        [] { return large_reply(R"("a long string under an unknown key, repeated until the reply is 32 MiB",)"); },
        [] { return large_reply(R"(123456789012345678901234567890.5e-7,)"); },
        [] {
            std::string body = R"({"data":{"uuid":"s1","status":"pending"},"blob":")";
            body.reserve(body.size() + (32u << 20) + 2);
            body.append(32u << 20, 'x');
            body += R"("})";
            return body;
        },
    };
    for (auto* make : make_body) {
        std::string const body = make();
        std::size_t const before = heap_in_use.load();
        ASSERT_GE(before, body.size()); // the count sees the text itself
        heap_peak.store(before);
        auto const envelope = parse_envelope(body);
        std::size_t const peak = heap_peak.load();
        ASSERT_TRUE(envelope) << envelope.error().source()->text();
        EXPECT_EQ(envelope->data.status, "pending");

        EXPECT_LT(peak, 2 * body.size()) << "peak " << peak << " (" << before << " before) for " << body.size()
                                         << " bytes";
        // Beyond the text itself, only the record and one token at a time.
        EXPECT_LT(peak - before, std::size_t{64} << 10) << "the read took " << (peak - before) << " bytes";
    }
}

} // namespace
} // namespace vensilor::records
