/*
 * Plays scripted drag signals through a DropSequence and compares the JSON meant for the page,
 * then checks which dropped addresses become local paths. A drag's first motion gives an enter and
 * an over, later ones an over. A leave is held back until a settle, a new motion or an empty list
 * proves it real, while a drop discards it. The drop itself only notes its position; the event
 * goes out when the list of files arrives.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/file_drop_linux.hpp"

namespace {

using vensilor::platform::linux_desktop::DropSequence;
using vensilor::platform::linux_desktop::local_paths;
using vensilor::platform::linux_desktop::page_drag_json;
using vensilor::platform::linux_desktop::PageDragEvent;

// One signal of the web view, as the capture hands it to the sequence.
struct Signal {
    // Settle is the moment when a held leave is taken as final, and List is the arrival of the
    // dropped files, which comes after the Drop.
    enum class Kind { Motion, Leave, Settle, Drop, List } kind;
    int x = 0;
    int y = 0;
    // The defaults let a case write only what its kind uses, such as {Leave} or {Motion, 1, 2}.
    std::vector<std::string> paths = {};
};

std::vector<std::string> play(std::vector<Signal> const& signals, int scale)
{
    // A new sequence for each case, so no drag runs on into the next.
    DropSequence sequence;
    std::vector<std::string> heard;
    auto hear = [&](PageDragEvent const& event) { heard.push_back(page_drag_json(event)); };
    for (auto const& signal : signals) {
        switch (signal.kind) {
        case Signal::Kind::Motion:
            // One motion can give several events: after a held leave, {Motion, 3, 4} gives the
            // leave, an enter and an over.
            for (auto const& event : sequence.motion(signal.x, signal.y, scale))
                hear(event);
            break;
        case Signal::Kind::Leave:
            // Nothing can be heard here, as it is not yet known whether the drag has left or is
            // about to drop.
            sequence.leave();
            break;
        case Signal::Kind::Settle:
            if (auto event = sequence.settle())
                hear(*event);
            break;
        case Signal::Kind::Drop:
            sequence.drop(signal.x, signal.y, scale);
            break;
        case Signal::Kind::List:
            // The position comes from the Drop before it: a list given with 0, 0 after {Drop, 12,
            // 22} is heard at 12, 22. An empty list is heard as a leave.
            if (auto event = sequence.dropped(signal.paths))
                hear(*event);
            break;
        }
    }
    return heard;
}

// A leave carries no paths and zeros for its position, wherever the drag was last. Events are
// compared as whole strings, so the order of the fields counts.
std::string const leave = R"({"kind":"leave","paths":[],"x":0,"y":0})";

TEST(DropSequence, EachStageReachesThePageOnceAndTheLeaveBeforeADropNever)
{
    using enum Signal::Kind;
    struct Case {
        char const* name;
        std::vector<Signal> signals;
        int scale;
        std::vector<std::string> heard;
    };
    // Positions are multiplied by the scale: at 2, a motion at 10, 20 is heard at 20, 40 and a
    // drop at 30, 40 at 60, 80.
    std::vector<Case> const cases{
        {"a drop: GTK's leave right before it is held back and dropped",
         {{Motion, 10, 20},
          {Motion, 11, 21},
          {Leave},
          {Drop, 12, 22},
          {Settle},
          {List, 0, 0, {"/tmp/a.pdf"}},
          {Settle}},
         1,
         {R"({"kind":"enter","paths":[],"x":10,"y":20})", R"({"kind":"over","paths":[],"x":10,"y":20})",
          R"({"kind":"over","paths":[],"x":11,"y":21})", R"({"kind":"drop","paths":["/tmp/a.pdf"],"x":12,"y":22})"}},
        {"positions in physical pixels",
         {{Motion, 10, 20}, {Drop, 30, 40}, {List, 0, 0, {"/tmp/a.pdf", "/tmp/b.pdf"}}},
         2,
         {R"({"kind":"enter","paths":[],"x":20,"y":40})", R"({"kind":"over","paths":[],"x":20,"y":40})",
          R"({"kind":"drop","paths":["/tmp/a.pdf","/tmp/b.pdf"],"x":60,"y":80})"}},
        {"a drag that leaves: one leave once it has settled",
         {{Motion, 1, 2}, {Leave}, {Settle}, {Settle}},
         1,
         {R"({"kind":"enter","paths":[],"x":1,"y":2})", R"({"kind":"over","paths":[],"x":1,"y":2})", leave}},
        {"back over the window before the leave settled: the leave was real",
         {{Motion, 1, 2}, {Leave}, {Motion, 3, 4}, {Settle}},
         1,
         {R"({"kind":"enter","paths":[],"x":1,"y":2})", R"({"kind":"over","paths":[],"x":1,"y":2})", leave,
          R"({"kind":"enter","paths":[],"x":3,"y":4})", R"({"kind":"over","paths":[],"x":3,"y":4})"}},
        {"a drop with nothing local in it ends the drag for the page",
         {{Motion, 1, 2}, {Leave}, {Drop, 1, 2}, {List}},
         1,
         {R"({"kind":"enter","paths":[],"x":1,"y":2})", R"({"kind":"over","paths":[],"x":1,"y":2})", leave}},
        {"signals of no drag of ours are not heard",
         {{Leave}, {Settle}, {Drop, 1, 2}, {List, 0, 0, {"/tmp/a.pdf"}}},
         1,
         {}},
        {"a second list after the drop is not a second drop",
         {{Motion, 1, 2}, {Drop, 1, 2}, {List, 0, 0, {"/tmp/a.pdf"}}, {List, 0, 0, {"/tmp/b.pdf"}}},
         1,
         {R"({"kind":"enter","paths":[],"x":1,"y":2})", R"({"kind":"over","paths":[],"x":1,"y":2})",
          R"({"kind":"drop","paths":["/tmp/a.pdf"],"x":1,"y":2})"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(play(c.signals, c.scale), c.heard) << c.name;
}

TEST(DropSequence, OnlyLocalFilesAreTakenFromTheAddressList)
{
    // The first three are taken, with %20 and %C3%A9 decoded to their bytes and "localhost"
    // counted as this machine. Another host, another scheme, a relative or bare path, and an
    // encoded slash or NUL are left out, without spoiling the rest of the list.
    std::vector<std::string> uris{"file:///tmp/vensilor%20drop/a.pdf",
                                  "file:///tmp/b%C3%A9.pdf",
                                  "file://localhost/tmp/c.pdf",
                                  "file://elsewhere/tmp/d.pdf",
                                  "https://example.com/e.pdf",
                                  "sftp://host/f.pdf",
                                  "file:relative.pdf",
                                  "/tmp/bare.pdf",
                                  "file:///tmp/%2F..%2Fg.pdf",
                                  "file:///tmp/h%00.pdf"};
    // The pointers lead into the strings of uris, which must stay unchanged while the list is
    // used.
    std::vector<char*> list;
    for (auto& uri : uris)
        list.push_back(uri.data());
    // No length is passed, so the null pointer marks the end.
    list.push_back(nullptr);
    EXPECT_EQ(local_paths(list.data()),
              (std::vector<std::string>{"/tmp/vensilor drop/a.pdf", "/tmp/b\xC3\xA9.pdf", "/tmp/c.pdf"}));
    // A null list counts as no files.
    EXPECT_TRUE(local_paths(nullptr).empty());
}

} // namespace
