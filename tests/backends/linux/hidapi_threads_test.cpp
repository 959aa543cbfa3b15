#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/hidapi_backend.h"

namespace kestrane {
namespace {

// hidapi keeps its last error in one process-wide string that every
// enumeration and every failed open frees and replaces. A parallel batch
// opens units from several threads at once, and a unit that vanished makes
// those opens fail: unguarded, two threads free the same string.
TEST(HidapiBackendThreads, ConcurrentFailingOpensAndScansAreSafe) {
    HidapiBackend backend;
    ASSERT_EQ(backend.InitError(), 0);
    constexpr std::size_t kThreads = 8;
    constexpr int kRounds = 5000;
    std::vector<int> errors(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string path = "/nonexistent/hidraw" + std::to_string(t);
                for (int i = 0; i < kRounds; ++i) {
                    const auto opened = backend.Open(path, HidAccess::Write);
                    if (opened.Code() != ENOENT) ++errors[t];
                    if (i % 50 == 0) backend.Enumerate();
                }
            });
        }
    }
    for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kestrane
